#pragma once
#include <memory>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace orrely::shell {

// The registered plugins in order. Registering a name again drops the earlier plugin of that name
// and puts the new one at the end.
class PluginList {
  public:
    void add(std::unique_ptr<Plugin> plugin);
    Plugin* find(const std::string& name) const;
    std::vector<std::string> names() const;
    const std::vector<std::unique_ptr<Plugin>>& all() const { return plugins_; }

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace orrely::shell
