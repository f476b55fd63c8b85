#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tracker/journal_format.hpp"
#include "tracker/pending_spans.hpp"

namespace orrely::tracker {

// The waiting list: closed spans that wait in memory for the database (another program's lock, a
// full disk, a failing file) are also listed in `.waiting-spans` beside the database, so that an
// end or a crash before they are stored leaves them for the next start. The file follows the
// tracker's PendingSpans: a span that comes to wait is appended and flushed at once, before
// anything can end the process; once some are stored the file is made anew (temporary file, flush,
// rename), so a stored span never comes back after the user deletes it; with none waiting it goes.
// It stays within about twice the list (given-up entries are dropped when it is made anew), and a
// read stops at kMaxWaitingFileSize. Where the data directory takes no write (the full disk that
// made the spans wait), the list is kept in the runtime directory meanwhile (memory-backed, not
// flushed), and goes back once the data directory takes writes again. Not thread-safe: the
// journal that owns it serialises the calls.
inline constexpr const char* kWaitingSpansFileName = ".waiting-spans";
// Far more than about 2 × kMaxWaitingSpans entries take, with any window's texts.
inline constexpr std::uintmax_t kMaxWaitingFileSize = std::uintmax_t{256} << 20;

// The entries a list file holds, oldest first: every whole entry up to the first one that cannot be
// read, which is said on standard error. None when there is no file. Links are not followed.
std::vector<JournaledSpan> read_waiting_spans(const std::filesystem::path& file);

class WaitingList {
  public:
    // The list in the data directory at `file`; its stand-in at `copy` where there is one.
    WaitingList(std::filesystem::path file, std::optional<std::filesystem::path> copy);

    // After each change of `pending`: `written` says whether spans were stored since the last call.
    // Returns whether every waiting span is now on file in one place (the data directory's list,
    // else the copy); failures are said on standard error, once until a write succeeds again.
    bool keep(const PendingSpans& pending, bool written);
    // No span waits any more (or they were given up): the files go.
    void remove();
    // Every entry of both files (the data directory's first), oldest first within each.
    std::vector<JournaledSpan> read() const;

    const std::filesystem::path& file() const { return file_.path; }
    std::optional<std::filesystem::path> copy() const {
        if (copy_) return copy_->path;
        return std::nullopt;
    }

  private:
    // One place the list is kept, and what it holds as far as this process knows.
    struct Target {
        Target(std::filesystem::path where, bool flushed) : path(std::move(where)), flush(flushed) {}
        std::filesystem::path path;
        bool flush = true;
        std::uint64_t last_serial = 0;  // the newest waiting span in the file
        std::size_t records = 0;        // entries in the file, stored ones included
        bool stale = true;              // the file must be made anew before anything is added
        bool in_use = false;            // a file of ours may exist there
        bool said = false;
    };
    bool keep_in(Target& target, const PendingSpans& pending, bool rewrite);
    static bool grown(const Target& target, const PendingSpans& pending);

    Target file_;
    std::optional<Target> copy_;
};

}  // namespace orrely::tracker
