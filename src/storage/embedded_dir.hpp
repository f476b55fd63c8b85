#pragma once
#include <string>
#include <vector>

namespace orrely::storage {

// A directory tree stored in the executable: a node is a directory (path and children) or a file
// (path and bytes). Paths are relative to the embedded root.
struct EmbeddedEntry {
    bool is_dir = false;
    std::string path;
    std::string bytes;
    std::vector<EmbeddedEntry> children;
};

// The migrations directory as it was at build time: one directory per migration holding up.sql.
const EmbeddedEntry& embedded_migrations();

}  // namespace orrely::storage
