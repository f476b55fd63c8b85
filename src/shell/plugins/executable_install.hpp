#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace orrely::shell::plugins {

// Replaces `target` with `bytes` so that every reader sees either the old or the new file: the bytes
// are written to a temporary file beside it (same directory, so the rename stays on one file system),
// flushed, given the target's permissions, checked once more with `verify_written` (which throws to
// refuse), then renamed over the target. On any failure the target is untouched and the temporary
// file removed. Throws UpdaterError.
void replace_executable(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        const std::function<void(std::span<const std::uint8_t>)>& verify_written);

}  // namespace orrely::shell::plugins
