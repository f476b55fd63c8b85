#include "shell/plugins/executable_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "shell/plugins/update_error.hpp"

namespace orrely::shell::plugins {
namespace {

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    int close() {
        int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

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

std::vector<std::uint8_t> read_back(int fd) {
    std::vector<std::uint8_t> data;
    if (::lseek(fd, 0, SEEK_SET) < 0) fail("cannot read the written update");
    std::uint8_t buffer[65536];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read the written update");
        }
        if (n == 0) return data;
        data.insert(data.end(), buffer, buffer + n);
    }
}

}  // namespace

void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        const std::function<void(std::span<const std::uint8_t>)>& verify_written) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) != 0) fail("cannot read " + target.string());
    auto dir = target.parent_path();
    std::string pattern = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("cannot create a file beside " + target.string());
    TempFileGuard guard(name.data());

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
    if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) fail("cannot set the update's permissions");

    // What lies on disk is what gets run: check it, not the buffer it came from.
    auto on_disk = read_back(fd.get());
    verify_written(on_disk);

    if (fd.close() != 0) fail("cannot close the update");
    if (::rename(name.data(), target.c_str()) != 0) fail("cannot replace " + target.string());
    guard.keep();

    FileDescriptor dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

}  // namespace orrely::shell::plugins
