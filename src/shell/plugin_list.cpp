#include "shell/plugin_list.hpp"

#include <algorithm>

#include "common/panic.hpp"

namespace orrely::shell {

void PluginList::add(std::unique_ptr<Plugin> plugin) {
    if (!plugin) panic("a null plugin was registered");
    const std::string name = plugin->name();
    std::erase_if(plugins_, [&](const std::unique_ptr<Plugin>& p) { return p->name() == name; });
    plugins_.push_back(std::move(plugin));
}

Plugin* PluginList::find(const std::string& name) const {
    auto it =
        std::find_if(plugins_.begin(), plugins_.end(), [&](const auto& p) { return p->name() == name; });
    return it == plugins_.end() ? nullptr : it->get();
}

std::vector<std::string> PluginList::names() const {
    std::vector<std::string> out;
    for (const auto& p : plugins_) out.push_back(p->name());
    return out;
}

}  // namespace orrely::shell
