#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orrely {

class AppHandle;

// A JSON key-value store kept in one file: a JSON object, keys in the order they were first set.
// Every path has one in-memory instance per process (the registry behind open()), shared by the
// native code and the shell's store plugin. Changes stay in memory until save(), which writes the
// whole object atomically (a temporary file in the same directory, then a rename). All members are
// thread-safe; use with_object() to read and change several keys as one step.
class SettingsStore {
  public:
    using Object = nlohmann::ordered_json;

    // The store of `path`, loaded from its file on first use in the process. A missing, unreadable
    // or malformed file (or one that holds no JSON object) gives an empty store, not an error. A file
    // larger than kMaxFileSize is not read at all and counts as malformed.
    static std::shared_ptr<SettingsStore> open(const std::filesystem::path& path);
    // The store `name` (".settings" by default) in the application's data directory.
    static std::shared_ptr<SettingsStore> open_in_data_dir(const AppHandle& app,
                                                           const std::string& name = ".settings");

    const std::filesystem::path& path() const { return path_; }

    std::optional<nlohmann::json> get(const std::string& key) const;
    void set(const std::string& key, nlohmann::json value);
    // Removes the key; true when it was present.
    bool remove(const std::string& key);
    bool has(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::vector<std::pair<std::string, nlohmann::json>> entries() const;
    std::size_t length() const;
    void clear();

    // Writes the whole object to the file, creating its directory. Throws StoreError. A malformed
    // file that was found at load is first kept aside as "<name>.corrupt" (or ".corrupt.N" when
    // that is taken), with one line on stderr, so the save does not destroy what the user had.
    void save() const;
    // Replaces the memory with the file's content (empty when it cannot be read).
    void reload();

    // Runs `f(Object&)` under the store's lock.
    template <typename F>
    auto with_object(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(object_);
    }

    explicit SettingsStore(std::filesystem::path path);  // use open(); public for make_shared

    static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  private:
    struct Loaded {
        Object object;
        bool malformed = false;  // a regular file is there but holds no readable JSON object
    };
    static Loaded load_file(const std::filesystem::path& path);
    void keep_malformed_file_aside() const;

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    Object object_;
    mutable bool malformed_file_ = false;
};

// Key of the data-collection switch in ".settings".
inline constexpr const char* kDataCollectionSettingKey = "is_data_collection_enabled";

}  // namespace orrely
