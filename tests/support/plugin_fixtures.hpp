#pragma once
// Small fixtures for the shell plugin tests: scoped environment variables (and the test TempDir).
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "shell/plugin.hpp"
#include "support/temp_dir.hpp"

namespace orrely::test {

// Sets (or unsets, with nullopt) an environment variable for the scope's life.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
        if (const char* old = ::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// One answer of a plugin command.
struct PluginAnswer {
    bool ok = false;
    nlohmann::json value;
};

// Invokes `command` as the page in window "main" would and waits for the answer, also when the
// plugin answers from another thread. A plugin that never answers fails the test instead of hanging.
inline PluginAnswer call_plugin(shell::Plugin& plugin, const AppHandle& app, const std::string& command,
                                const nlohmann::json& args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<PluginAnswer>>();
    auto future = promise->get_future();
    plugin.invoke(shell::InvokeContext{app, "main", "orrely://app"}, command, args,
                  [promise](bool ok, nlohmann::json value) {
                      promise->set_value({ok, std::move(value)});
                  });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        throw std::runtime_error("plugin command " + command + " did not answer");
    }
    return future.get();
}

}  // namespace orrely::test
