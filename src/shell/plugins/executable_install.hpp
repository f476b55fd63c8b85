#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace orrely::shell::plugins {

// Replaces the executable at `target` with `bytes` so that every reader sees either the old or the
// new file. A symbolic link at `target` is followed: the file it leads to is replaced and the link
// kept. Left-overs of installs that were killed are removed first. The bytes are written to a
// temporary file beside that file (same directory, so the rename stays on one file system), flushed,
// given the old file's permission bits without set-user-ID, set-group-ID or sticky, read back and
// compared with `bytes`, which `verify_written` checks once more (it throws to refuse), checked to be
// executable by this user, then renamed over the old file. On any failure the old file is untouched
// and the temporary file removed. Throws UpdaterError.
void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        const std::function<void(std::span<const std::uint8_t>)>& verify_written);

// Removes the temporary files that killed installs of `executable` left beside it: regular files of
// this user named as replace_executable names them, which no running install holds. Follows a
// symbolic link at `executable` as replace_executable does. Errors are ignored: this only tidies.
void remove_interrupted_installs(const std::filesystem::path& executable);

}  // namespace orrely::shell::plugins
