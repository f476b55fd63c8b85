#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "commands/file_commands.hpp"
#include "commands/json.hpp"
#include "commands/read_rows.hpp"
#include "commands/rows.hpp"
#include "commands/services.hpp"
#include "common/utf8.hpp"

namespace orrely::commands::utils {
namespace {

struct Panic {
    std::int64_t id = 0;
    std::string text;
    Instant timestamp{};
};

Panic read_panic(const storage::Statement& st) {
    return {st.get_i64(0), read_text(st, 1), read_instant(st, 2)};
}

// Writes all of `text` to a new or truncated file, readable by its owner alone: crash reports carry
// window titles.
void write_file(const std::filesystem::path& path, const std::string& text) {
    // open() takes a C string: a NUL inside the chosen path would silently name another file.
    if (path.native().find('\0') != std::string::npos)
        throw IoError("file name contained an unexpected NUL byte");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw IoError(os_error_text(errno));
    ::fchmod(fd, 0600);  // an existing file keeps its mode through O_TRUNC
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw IoError(os_error_text(err));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw IoError(os_error_text(errno));
}

}  // namespace

std::optional<std::string> export_panics(const AppHandle& app) {
    // db stays held while the dialog is open, so the log cannot change under the export.
    auto db = app.app_state().db.lock();
    auto st = db->prepare("SELECT id, text, timestamp FROM panics ORDER BY id DESC");
    auto panics = read_all(st, read_panic);
    if (panics.empty()) return std::nullopt;

    auto chosen = file_dialogs_of(app).save_file();
    if (!chosen) return std::nullopt;

    Json list = Json::array();
    for (const Panic& p : panics) {
        Json j = Json::object();
        j["id"] = p.id;
        j["text"] = p.text;
        j["timestamp"] = format_rfc3339_utc(p.timestamp);
        list.push_back(std::move(j));
    }
    write_file(*chosen, list.dump(2));
    return utf8_lossy(chosen->native());
}

}  // namespace orrely::commands::utils
