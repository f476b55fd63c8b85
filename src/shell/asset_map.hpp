#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orrely::shell {

// One embedded file: its key ("/index.html") and its Brotli-compressed bytes. Identical files point
// at the same bytes.
struct AssetEntry {
    std::string_view key;
    const unsigned char* data;
    std::size_t size;
};

struct AssetDisplacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

// A static perfect-hash table of the interface's files, generated at build time.
struct AssetMap {
    std::uint64_t seed = 0;
    std::span<const AssetDisplacement> displacements;
    std::span<const AssetEntry> entries;

    // Constant time, no allocation.
    const AssetEntry* find(std::string_view key) const;
    // The file's bytes, decompressed into a new buffer; nullopt when the key is absent.
    std::optional<std::string> get(std::string_view key) const;
};

// Decompresses a Brotli stream through 4,096-byte buffers. Throws orrely::Error on a corrupt stream.
std::string brotli_decompress(const unsigned char* data, std::size_t size);

// The map the build embedded (the interface, or a one-page placeholder when it was not built).
const AssetMap& embedded_assets();

}  // namespace orrely::shell
