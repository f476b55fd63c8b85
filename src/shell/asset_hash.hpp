#pragma once
#include <cstdint>
#include <string_view>

namespace orrely::shell {

// The hash behind the asset map's perfect-hash table. Shared by the build-time generator and the
// run-time lookup, so it must stay a pure function of (seed, key).
struct AssetHashes {
    std::uint32_t g;   // picks the displacement pair
    std::uint32_t f1;  // scaled by the first displacement
    std::uint32_t f2;  // offset
};

constexpr std::uint64_t asset_mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

constexpr AssetHashes asset_hash(std::uint64_t seed, std::string_view key) {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ asset_mix(seed);
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    std::uint64_t a = asset_mix(h);
    std::uint64_t b = asset_mix(a);
    return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
            static_cast<std::uint32_t>(b)};
}

// Slot of a key: d2 + f1 * d1 + f2, wrapping in 32 bits, modulo the table length.
constexpr std::uint32_t asset_displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1,
                                       std::uint32_t d2) {
    return d2 + f1 * d1 + f2;
}

}  // namespace orrely::shell
