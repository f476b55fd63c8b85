#include "tracker/journal_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orrely::tracker {
namespace {

// A file descriptor closed at the end of the scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void write_all(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw IoError("cannot write " + path + ": " + errno_text(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// What holds `name` now: nothing (ENOENT), a regular file, a link, or something else.
enum class NameHolder { nothing, file, link, other };
NameHolder holder_of(const std::filesystem::path& name) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) return errno == ENOENT ? NameHolder::nothing : NameHolder::other;
    if (S_ISREG(st.st_mode)) return NameHolder::file;
    if (S_ISLNK(st.st_mode)) return NameHolder::link;
    return NameHolder::other;
}

// A fresh file of ours at `name`: created exclusively and without following a link. What a crash
// left there (or anyone planted: a link, a file) is unlinked first, never written through.
int create_fresh(const std::filesystem::path& name) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST || attempt > 0) return fd;
        const NameHolder holder = holder_of(name);
        if (holder == NameHolder::other) {
            errno = EEXIST;
            return -1;
        }
        remove_file(name);
    }
}

}  // namespace

std::string errno_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

void journal_log(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void remove_file(const std::filesystem::path& file) {
    ::unlink(file.c_str());
}

ReadResult read_regular(const std::filesystem::path& file, std::uintmax_t limit, const char* what,
                        std::string& text) {
    Fd in{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) {
        if (errno == ENOENT) return ReadResult::absent;
        journal_log("orrely: " + file.string() + " cannot be read as " + what + " (" + errno_text(errno) +
                    "); ignored");
        return ReadResult::refused;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        journal_log("orrely: " + file.string() + " is not " + what + "; ignored");
        return ReadResult::refused;
    }
    char buffer[8192];
    while (text.size() < limit) {
        const ssize_t n = ::read(in.fd, buffer, std::min<std::uintmax_t>(sizeof buffer, limit - text.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadResult::refused;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return ReadResult::read;
}

void replace_file(const std::filesystem::path& file, std::string_view data, bool flush) {
    // A directory (or any other thing) under the file's name would take no rename: nothing is
    // written beside it either.
    if (holder_of(file) == NameHolder::other)
        throw JournalInTheWay(file.string() + " is in the way: something other than a file has its name");
    const std::filesystem::path temporary = file.string() + ".new";
    {
        Fd out{create_fresh(temporary)};
        if (out.fd < 0) {
            if (errno == EEXIST)
                throw JournalInTheWay(temporary.string() + " is in the way: something other than a file has its name");
            throw IoError("cannot create " + temporary.string() + ": " + errno_text(errno));
        }
        try {
            write_all(out.fd, data, temporary.string());
            // Before the rename: after a power cut the name must not point at a file whose data never
            // reached the disk.
            if (flush && ::fsync(out.fd) != 0)
                throw IoError("cannot flush " + temporary.string() + ": " + errno_text(errno));
        } catch (...) {
            remove_file(temporary);
            throw;
        }
    }
    // A link at the file's name is replaced, not followed.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int err = errno;
        remove_file(temporary);
        throw IoError("cannot rename " + temporary.string() + ": " + errno_text(err));
    }
}

void append_to_file(const std::filesystem::path& file, std::string_view data, bool flush) {
    Fd out{::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (out.fd < 0) throw IoError("cannot open " + file.string() + ": " + errno_text(errno));
    struct stat st {};
    if (::fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw JournalInTheWay(file.string() + " is in the way: something other than a file has its name");
    write_all(out.fd, data, file.string());
    if (flush && ::fsync(out.fd) != 0)
        throw IoError("cannot flush " + file.string() + ": " + errno_text(errno));
}

}  // namespace orrely::tracker
