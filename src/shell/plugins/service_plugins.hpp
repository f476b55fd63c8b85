#pragma once
#include <memory>

#include "shell/plugin.hpp"
#include "shell/plugins/opener.hpp"
#include "shell/plugins/updater.hpp"

namespace orrely::shell::plugins {

// "updater": check, download, install, download_and_install. Without an argument it uses the build's
// feed settings; an endpoint that is not https throws UpdaterError ("The configured updater endpoint
// must use the `https` protocol."), which must stop start-up.
std::unique_ptr<Plugin> make_updater_plugin();
std::unique_ptr<Plugin> make_updater_plugin(std::shared_ptr<Updater> updater);

// "shell": open, for http, https, mailto and tel addresses only.
std::unique_ptr<Plugin> make_opener_plugin(Opener opener = Opener());

// "store": load, get, set, delete, save over the process-wide SettingsStore registry. A store is named
// by a plain file name in the application's data directory (".settings").
std::unique_ptr<Plugin> make_store_plugin();

// True for a store name the page may use: a plain file name, no directory parts.
bool is_valid_store_name(const std::string& name);

}  // namespace orrely::shell::plugins
