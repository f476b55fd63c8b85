#pragma once
#include <filesystem>

namespace orrely {

// The data directory holds the history of window titles and addresses: only its owner may read
// it. These are applied before anything else (the web engine included) creates files there.

// Creates `dir` and any missing parent with mode 0700. A directory of ours that an earlier
// version left readable by others is narrowed to 0700, and the regular files directly in it to
// 0600. Errors are ignored: whoever opens a file there next reports what is wrong.
void prepare_private_dir(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it does not exist yet, so that whatever opens it next
// (SQLite, which gives its -wal and -shm files the database's mode) keeps it private. Errors are
// ignored, as above.
void create_private_file(const std::filesystem::path& file);

}  // namespace orrely
