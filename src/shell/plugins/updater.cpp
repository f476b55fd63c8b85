#include "shell/plugins/updater.hpp"

#include "common/errors.hpp"
#include "shell/plugins/executable_install.hpp"
#include "shell/plugins/executable_path.hpp"
#include "shell/plugins/update_error.hpp"
#include "state/build_config.hpp"
#include "state/config.hpp"

namespace orrely::shell::plugins {
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// The package replaces an ELF executable; anything else would leave an application that cannot start.
void require_executable(std::span<const std::uint8_t> data) {
    static constexpr std::uint8_t elf[] = {0x7f, 'E', 'L', 'F'};
    if (data.size() < 4 || !std::equal(std::begin(elf), std::end(elf), data.begin())) {
        throw UpdaterError("the update package is not an executable for this system");
    }
}

constexpr std::size_t kMaxFeedBytes = 1024 * 1024;
constexpr std::chrono::seconds kFeedTimeout{60};

}  // namespace

UpdaterSettings configured_updater_settings() {
    return {build::kUpdateEndpoint, build::kUpdatePubkey};
}

Updater::Updater(UpdaterSettings settings, UpdaterEnvironment environment)
    : settings_(std::move(settings)), environment_(std::move(environment)) {
    if (!settings_.endpoint.empty()) {
        if (!is_https_url(settings_.endpoint)) {
            throw UpdaterError("The configured updater endpoint must use the `https` protocol.");
        }
        key_ = decode_minisign_public_key(settings_.pubkey);
    }
    if (environment_.current_version.empty()) environment_.current_version = app_config().version.to_string();
    if (environment_.target.empty()) environment_.target = update_target();
    current_ = parse_release_version(environment_.current_version);
    if (!settings_.endpoint.empty()) {
        // A killed install leaves its copy of the package beside the executable, and each later
        // one would add another. The plugin is built at every start: one read of that directory.
        try {
            remove_interrupted_installs(executable());
        } catch (const std::exception&) {
            // Only tidying: the next install tries again.
        }
    }
}

std::filesystem::path Updater::executable() const {
    return environment_.executable.empty() ? current_executable_path() : environment_.executable;
}

std::unique_lock<std::mutex> Updater::claim() {
    // A second request is refused rather than queued: each would hold its own package, and the page
    // asks again on the user's next click.
    std::unique_lock lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) throw UpdaterError(kBusy);
    return lock;
}

nlohmann::json Updater::check() {
    if (settings_.endpoint.empty()) return nullptr;
    HttpsOptions feed_options = environment_.http;
    feed_options.max_body_bytes = std::min(feed_options.max_body_bytes, kMaxFeedBytes);
    feed_options.transfer_timeout = std::min(feed_options.transfer_timeout, kFeedTimeout);
    auto response = https_get(settings_.endpoint, {"Accept: application/json"}, feed_options);
    if (response.status == 204) return nullptr;  // the server's way of saying "nothing new"
    if (response.status < 200 || response.status >= 300) {
        throw UpdaterError("the update feed answered with HTTP status " + std::to_string(response.status));
    }
    nlohmann::json feed = nlohmann::json::parse(response.body, nullptr, false);
    if (feed.is_discarded()) throw UpdaterError("the updater response is not valid JSON");

    UpdateRelease release = parse_update_feed(feed, environment_.target);
    if (compare_versions(release.version, current_) <= 0) return nullptr;

    std::uint32_t rid = 0;
    {
        std::lock_guard lock(mutex_);
        // The page checks every hour for as long as it runs: a release that is already pending keeps
        // its id instead of adding an entry per check.
        for (const auto& [id, entry] : pending_) {
            const auto& known = entry->release;
            if (known.version_text == release.version_text && known.url == release.url &&
                known.signature == release.signature) {
                rid = id;
                break;
            }
        }
        if (rid == 0) {
            rid = next_rid_++;
            pending_[rid] = std::make_shared<Pending>(Pending{release, std::nullopt});
        }
    }
    return nlohmann::json{
        {"rid", rid},
        {"currentVersion", environment_.current_version},
        {"version", release.version_text},
        {"date", release.pub_date ? nlohmann::json(*release.pub_date) : nlohmann::json(nullptr)},
        {"body", release.notes ? nlohmann::json(*release.notes) : nlohmann::json(nullptr)}};
}

std::shared_ptr<Updater::Pending> Updater::pending(std::uint32_t rid) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(rid);
    if (it == pending_.end()) throw UpdaterError("resource id " + std::to_string(rid) + " is invalid");
    return it->second;
}

void Updater::download(std::uint32_t rid) {
    auto busy = claim();
    fetch(rid);
}

void Updater::install(std::uint32_t rid) {
    auto busy = claim();
    put_in_place(rid);
}

void Updater::download_and_install(std::uint32_t rid) {
    auto busy = claim();
    fetch(rid);
    try {
        put_in_place(rid);
    } catch (...) {
        // Nobody installs this download later: the next attempt starts from a new check and a new
        // download, so a failed install must not keep the whole package in memory.
        pending(rid)->package.reset();
        throw;
    }
}

void Updater::fetch(std::uint32_t rid) {
    auto update = pending(rid);
    if (!key_) throw UpdaterError("no updater public key is configured");
    // Parse the signature before the download: a malformed one needs no transfer to be refused.
    auto signature = decode_minisign_signature(update->release.signature);
    {
        // One package in memory at a time: this download takes the place of any kept for install().
        std::lock_guard lock(mutex_);
        for (auto& [id, entry] : pending_) entry->package.reset();
    }
    auto response = https_get(update->release.url, {"Accept: application/octet-stream"}, environment_.http);
    if (response.status < 200 || response.status >= 300) {
        throw UpdaterError("the update download answered with HTTP status " +
                           std::to_string(response.status));
    }
    verify_minisign(*key_, signature, as_bytes(response.body));
    require_executable(as_bytes(response.body));
    update->package = std::move(response.body);
}

void Updater::put_in_place(std::uint32_t rid) {
    auto update = pending(rid);
    if (!key_) throw UpdaterError("no updater public key is configured");
    if (!update->package) throw UpdaterError("the update has not been downloaded");
    auto signature = decode_minisign_signature(update->release.signature);
    replace_executable(executable(), as_bytes(*update->package), [&](std::span<const std::uint8_t> written) {
        verify_minisign(*key_, signature, written);
        require_executable(written);
    });
    update->package.reset();
}

}  // namespace orrely::shell::plugins
