#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/asset_map.hpp"

namespace orrely::tools {

struct SourceFile {
    std::string key;    // "/index.html"
    std::string bytes;  // the file's content
};

// The asset map before it is written out: a perfect-hash table over the keys whose entries point at
// compressed blobs, identical files sharing one blob.
struct BuiltAssetMap {
    std::uint64_t seed = 0;
    std::vector<shell::AssetDisplacement> displacements;
    std::vector<std::string> keys;         // in table order
    std::vector<std::size_t> blob_of_key;  // index into blobs, per table slot
    std::vector<std::string> blobs;        // Brotli streams

    // An AssetMap over this object's storage (valid while this object lives and is unchanged).
    shell::AssetMap view() const;
    mutable std::vector<shell::AssetEntry> view_entries;
};

// Compresses every file (Brotli at the given quality) and builds the table. Keys must be unique.
BuiltAssetMap build_asset_map(const std::vector<SourceFile>& files, int quality = 11);

// C++ source defining orrely::shell::embedded_assets() over the built map.
std::string emit_asset_map_source(const BuiltAssetMap& map);

}  // namespace orrely::tools
