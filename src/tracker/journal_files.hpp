#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/errors.hpp"

namespace orrely::tracker {

// The file operations of the tracker's journal files (the open span and the list of spans that wait
// for the database). Those files live in a directory the user can write to, so nothing here ever
// writes through a link or into anything else planted under a file's name, and nothing is read from
// a pipe or a device: a name held by something other than a file of ours is refused, not followed.
// A reader of a replaced file finds the old text or the new one, never a part of either.

// Something other than a regular file (a directory, a socket) holds a journal file's name.
struct JournalInTheWay : IoError {
    using IoError::IoError;
};

// Replaces `file` as a whole with `data`: a new file beside it (created afresh, never through a link
// or anything else already there), written, flushed to the disk when `flush`, and renamed over it.
// Throws IoError; JournalInTheWay when something other than a file holds the name.
void replace_file(const std::filesystem::path& file, std::string_view data, bool flush);

// Adds `data` at the end of the regular file `file` (never through a link), flushed when `flush`.
// Throws IoError; JournalInTheWay when the name holds something other than a regular file.
void append_to_file(const std::filesystem::path& file, std::string_view data, bool flush);

// Removes a file (or a link) of that name; never a directory, whatever it holds.
void remove_file(const std::filesystem::path& file);

enum class ReadResult { absent, refused, read };
// The text of a regular file at `file` (never through a link, nor from a pipe or a device someone
// put there), at most `limit` bytes of it. Refused is said on standard error, naming the file as
// `what` (e.g. "a span left open").
ReadResult read_regular(const std::filesystem::path& file, std::uintmax_t limit, const char* what,
                        std::string& text);

// "<strerror> (os error N)", as the journal's messages say it.
std::string errno_text(int err);

// One line on standard error, flushed.
void journal_log(const std::string& text);

}  // namespace orrely::tracker
