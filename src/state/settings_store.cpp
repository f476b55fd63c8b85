#include "state/settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "common/errors.hpp"
#include "state/app_handle.hpp"

namespace orrely {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::filesystem::path, std::shared_ptr<SettingsStore>> stores;
};

Registry& registry() {
    static Registry* r = new Registry();  // never destroyed: stores outlive every thread using them
    return *r;
}

std::filesystem::path registry_key(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal();
}

std::string errno_text(int err) {
    char buf[256];
    return std::string(strerror_r(err, buf, sizeof buf)) + " (os error " + std::to_string(err) + ")";
}

// Closes the descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path path) : path_(std::move(path)) {
    Loaded loaded = load_file(path_);
    object_ = std::move(loaded.object);
    malformed_file_ = loaded.malformed;
}

std::shared_ptr<SettingsStore> SettingsStore::open(const std::filesystem::path& path) {
    auto key = registry_key(path);
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.stores.find(key);
    if (it != r.stores.end()) return it->second;
    auto store = std::make_shared<SettingsStore>(key);
    r.stores.emplace(key, store);
    return store;
}

std::shared_ptr<SettingsStore> SettingsStore::open_in_data_dir(const AppHandle& app,
                                                               const std::string& name) {
    std::filesystem::path dir;
    try {
        dir = app.app_local_data_dir();
    } catch (const Error& e) {
        throw StoreError(e.what());
    }
    return open(dir / name);
}

SettingsStore::Loaded SettingsStore::load_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {Object::object(), false};
    // Read at most one byte past the limit, whatever size the file claims.
    std::string text;
    char buf[65536];
    while (text.size() <= kMaxFileSize) {
        ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, kMaxFileSize + 1 - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {Object::object(), false};
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    if (text.empty()) return {Object::object(), false};  // nothing in it to lose
    if (text.size() > kMaxFileSize) return {Object::object(), true};
    Object parsed = Object::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return {Object::object(), true};
    return {std::move(parsed), false};
}

void SettingsStore::keep_malformed_file_aside() const {
    std::filesystem::path aside = path_;
    aside += ".corrupt";
    std::error_code ec;
    for (int n = 1; std::filesystem::exists(aside, ec) && n < 1000; ++n) {
        aside = path_;
        aside += ".corrupt." + std::to_string(n);
    }
    if (::rename(path_.c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT) return;  // gone since it was read: nothing to keep
        throw StoreError(errno_text(errno) + ": " + path_.string());
    }
    std::fprintf(stderr, "settings: %s could not be read; kept it as %s\n", path_.c_str(), aside.c_str());
}

std::optional<nlohmann::json> SettingsStore::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = object_.find(key);
    if (it == object_.end()) return std::nullopt;
    return nlohmann::json(*it);
}

void SettingsStore::set(const std::string& key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    object_[key] = Object(std::move(value));
}

bool SettingsStore::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    return object_.erase(key) > 0;
}

bool SettingsStore::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return object_.contains(key);
}

std::vector<std::string> SettingsStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto it = object_.begin(); it != object_.end(); ++it) out.push_back(it.key());
    return out;
}

std::vector<std::pair<std::string, nlohmann::json>> SettingsStore::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (auto it = object_.begin(); it != object_.end(); ++it)
        out.emplace_back(it.key(), nlohmann::json(it.value()));
    return out;
}

std::size_t SettingsStore::length() const {
    std::lock_guard lock(mutex_);
    return object_.size();
}

void SettingsStore::clear() {
    std::lock_guard lock(mutex_);
    object_ = Object::object();
}

void SettingsStore::reload() {
    Loaded fresh = load_file(path_);
    std::lock_guard lock(mutex_);
    object_ = std::move(fresh.object);
    malformed_file_ = fresh.malformed;
}

void SettingsStore::save() const {
    // The lock stays held until the rename, so saves land in the order they were made.
    std::lock_guard lock(mutex_);
    std::string text = object_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) throw StoreError(ec.message() + ": " + path_.parent_path().string());

    // Unique per process and save: two stores in one directory never share a temporary file.
    static std::atomic<unsigned> counter{0};
    auto tmp = path_;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw StoreError(errno_text(errno));
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::unlink(tmp.c_str());
            throw StoreError(errno_text(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw StoreError(errno_text(err));
    }
    if (malformed_file_) {
        try {
            keep_malformed_file_aside();
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
        malformed_file_ = false;
    }
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw StoreError(errno_text(err));
    }
}

}  // namespace orrely
