#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/plugins/https_client.hpp"
#include "shell/plugins/minisign.hpp"
#include "shell/plugins/release_version.hpp"
#include "shell/plugins/update_feed.hpp"

namespace orrely::shell::plugins {

// The updater's compiled-in settings: the feed address and the public key that signs packages.
struct UpdaterSettings {
    std::string endpoint;  // empty: no updates
    std::string pubkey;    // base64 of the minisign key file
};

// The build's settings (build::kUpdateEndpoint, build::kUpdatePubkey).
UpdaterSettings configured_updater_settings();

// What the updater works on; every member has a production default.
struct UpdaterEnvironment {
    HttpsOptions http;
    std::filesystem::path executable;  // empty: the running executable
    std::string current_version;       // empty: the application's version
    std::string target;                // empty: update_target()
};

// Checks the feed and installs verified packages. The package is the application's executable
// itself; installing replaces the running executable's file, and the page then asks for a restart.
// Thread-safe: the plugin runs each call on its own worker. One download or install runs at a time
// and at most one downloaded package is held, so memory stays within one download's bound.
class Updater {
  public:
    // Throws UpdaterError when an endpoint is set but is not https, or the public key is unusable.
    // With an endpoint set, removes what a killed install left beside the executable.
    explicit Updater(UpdaterSettings settings, UpdaterEnvironment environment = {});

    // null when no update is available (or no feed is configured), else
    // {rid, currentVersion, version, date, body}. Throws UpdaterError or NetworkError.
    nlohmann::json check();

    // Fetches and verifies the package of the update `rid` and keeps it for install(), in place of
    // any package kept before.
    void download(std::uint32_t rid);
    // Installs the package that download() kept.
    void install(std::uint32_t rid);
    // Both; when the install fails, the downloaded package is dropped rather than kept in memory.
    void download_and_install(std::uint32_t rid);
    // Each of the three throws UpdaterError with this text while another of them runs.
    static constexpr const char* kBusy = "an update is already being downloaded or installed";

  private:
    struct Pending {
        UpdateRelease release;
        std::optional<std::string> package;
    };
    std::shared_ptr<Pending> pending(std::uint32_t rid);
    std::unique_lock<std::mutex> claim();
    std::filesystem::path executable() const;
    void fetch(std::uint32_t rid);
    void put_in_place(std::uint32_t rid);

    UpdaterSettings settings_;
    UpdaterEnvironment environment_;
    std::optional<MinisignPublicKey> key_;
    ReleaseVersion current_;

    std::mutex mutex_;  // guards next_rid_ and pending_
    std::uint32_t next_rid_ = 1;
    std::map<std::uint32_t, std::shared_ptr<Pending>> pending_;
    std::mutex busy_;  // held by the one download or install that runs; guards Pending::package
};

}  // namespace orrely::shell::plugins
