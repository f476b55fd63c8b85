#include "shell/plugins/executable_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "shell/plugins/update_error.hpp"

namespace orrely::shell::plugins {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Removes the temporary file unless the rename took it.
class TempFileGuard {
  public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void keep() { path_.clear(); }

  private:
    std::string path_;
};

[[noreturn]] void fail(const std::string& what) {
    throw UpdaterError("failed to install the update: " + what + ": " + std::strerror(errno));
}

// What lies on disk is what gets run: the file is read back, 64 KiB at a time so that no second
// copy of the package is held, and must hold exactly `bytes`.
void require_written(int fd, std::span<const std::uint8_t> bytes) {
    if (::lseek(fd, 0, SEEK_SET) < 0) fail("cannot read the written update");
    std::vector<std::uint8_t> buffer(1 << 16);
    std::size_t offset = 0;
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read the written update");
        }
        if (n == 0) break;
        const auto got = static_cast<std::size_t>(n);
        if (offset + got > bytes.size() ||
            !std::equal(buffer.begin(), buffer.begin() + n, bytes.begin() + offset))
            throw UpdaterError("failed to install the update: the written file differs from the download");
        offset += got;
    }
    if (offset != bytes.size())
        throw UpdaterError("failed to install the update: the written file differs from the download");
}

// mkstemp's six characters replace this.
constexpr std::string_view kRandomPart = "XXXXXX";

// "." + the executable's name + this + six random letters and digits.
std::string temp_prefix(const std::filesystem::path& executable) {
    return "." + executable.filename().string() + ".update-";
}

bool is_temp_name(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomPart.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// The file a link at `target` leads to: replacing the link itself would put a file of the link
// target's permissions where the link was, and keep the old release at the link's target.
std::filesystem::path real_file(const std::filesystem::path& target) {
    std::error_code ec;
    auto real = std::filesystem::canonical(target, ec);
    if (ec)
        throw UpdaterError("failed to install the update: cannot find " + target.string() + ": " +
                           ec.message());
    return real;
}

void remove_left_overs(const std::filesystem::path& real) {
    const std::string prefix = temp_prefix(real);
    const auto dir_path = real.parent_path();
    FileDescriptor dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir_path, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_temp_name(name, prefix)) names.push_back(std::move(name));
    }
    for (const auto& name : names) {
        // No link, device or another user's file, whatever its name.
        FileDescriptor file(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            opened.st_uid != ::geteuid())
            continue;
        // An install that is writing it holds the lock until its rename.
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named {};
        if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            continue;
        ::unlinkat(dir.get(), name.c_str(), 0);
    }
}

// Why the new file would not start, as precisely as the system tells: the user who reads the
// refusal has to know whether to change a mount, the permissions, or simply try again.
[[noreturn]] void refuse_unrunnable(int fd, const char* temp_name, const std::filesystem::path& real,
                                    mode_t mode) {
    const int error = errno;
    const std::string prefix = "failed to install the update: ";
    if (error == ENOENT)
        throw UpdaterError(prefix + "the new file " + temp_name + " vanished before it could be checked (" +
                           std::strerror(error) + ")");
    // A file system mounted noexec runs nothing, whatever the permissions say.
    struct statvfs mount {};
    if (error == EACCES && ::fstatvfs(fd, &mount) == 0 && (mount.f_flag & ST_NOEXEC) != 0)
        throw UpdaterError(prefix + real.string() + " would not be executable: the file system of " +
                           real.parent_path().string() + " is mounted noexec");
    if (error == EACCES) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        throw UpdaterError(prefix + real.string() + " would not be executable by this user (permissions " +
                           octal + ")");
    }
    throw UpdaterError(prefix + "cannot check that " + real.string() +
                       " would be executable: " + std::strerror(error));
}

}  // namespace

void remove_interrupted_installs(const std::filesystem::path& executable) {
    std::error_code ec;
    auto real = std::filesystem::canonical(executable, ec);
    if (!ec) remove_left_overs(real);
}

void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        const std::function<void(std::span<const std::uint8_t>)>& verify_written) {
    const auto real = real_file(target);
    struct stat existing {};
    if (::stat(real.c_str(), &existing) != 0) fail("cannot read " + real.string());
    if (!S_ISREG(existing.st_mode))
        throw UpdaterError("failed to install the update: " + real.string() + " is not a regular file");
    remove_left_overs(real);

    auto dir = real.parent_path();
    std::string pattern = (dir / (temp_prefix(real) + std::string(kRandomPart))).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("cannot create a file beside " + real.string());
    TempFileGuard guard(name.data());
    // Held until the rename, so that no tidy-up (of a later install, or another process's start)
    // takes this file while it is written.
    if (::flock(fd.get(), LOCK_EX) != 0) fail("cannot lock the update");

    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write the update");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) fail("cannot flush the update");
    // The new file belongs to the installing user: a set-user-ID or set-group-ID bit would hand that
    // user's rights (or the directory's group) to whoever runs it.
    const mode_t mode = existing.st_mode & 0777;
    if (::fchmod(fd.get(), mode) != 0) fail("cannot set the update's permissions");

    require_written(fd.get(), bytes);
    verify_written(bytes);
    // An answer of success must leave a file that starts: the execute bits, the mount and any
    // access list decide that for this user.
    if (::faccessat(AT_FDCWD, name.data(), X_OK, AT_EACCESS) != 0)
        refuse_unrunnable(fd.get(), name.data(), real, mode);

    if (::rename(name.data(), real.c_str()) != 0) fail("cannot replace " + real.string());
    guard.keep();

    FileDescriptor dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

}  // namespace orrely::shell::plugins
