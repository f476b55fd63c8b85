#include "asset_map_builder.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <sstream>
#include <stdexcept>

#include "shell/asset_hash.hpp"

namespace orrely::tools {
namespace {

constexpr std::size_t kBucketSize = 5;  // average keys per displacement pair

std::string compress(const std::string& bytes, int quality) {
    std::size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (out_size == 0) out_size = bytes.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &out_size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

// Tries one seed; false when some bucket finds no free displacement.
bool try_seed(std::uint64_t seed, const std::vector<std::string>& keys,
              std::vector<shell::AssetDisplacement>& disps, std::vector<std::size_t>& slot_of_key) {
    const std::size_t n = keys.size();
    const std::size_t buckets_len = (n + kBucketSize - 1) / kBucketSize;
    std::vector<shell::AssetHashes> hashes;
    for (const auto& k : keys) hashes.push_back(shell::asset_hash(seed, k));
    std::vector<std::vector<std::size_t>> buckets(buckets_len);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_len].push_back(i);
    std::vector<std::size_t> order(buckets_len);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    disps.assign(buckets_len, {0, 0});
    slot_of_key.assign(n, 0);
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> slots;
    for (std::size_t b : order) {
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                slots.clear();
                bool ok = true;
                for (std::size_t key : buckets[b]) {
                    std::size_t s = shell::asset_displace(hashes[key].f1, hashes[key].f2, d1, d2) % n;
                    if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                        ok = false;
                        break;
                    }
                    slots.push_back(s);
                }
                if (!ok) continue;
                for (std::size_t i = 0; i < buckets[b].size(); ++i) {
                    taken[slots[i]] = true;
                    slot_of_key[buckets[b][i]] = slots[i];
                }
                disps[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return false;
    }
    return true;
}

void write_bytes(std::ostringstream& out, const std::string& bytes) {
    // Octal escapes are fixed-width, so no following character can extend them.
    static const char* digits = "01234567";
    std::size_t col = 0;
    out << "    \"";
    for (unsigned char c : bytes) {
        out << '\\' << digits[c >> 6] << digits[(c >> 3) & 7] << digits[c & 7];
        if (++col == 40) {
            out << "\"\n    \"";
            col = 0;
        }
    }
    out << "\"";
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

shell::AssetMap BuiltAssetMap::view() const {
    view_entries.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& blob = blobs[blob_of_key[i]];
        view_entries.push_back({keys[i], reinterpret_cast<const unsigned char*>(blob.data()), blob.size()});
    }
    return {seed, displacements, view_entries};
}

BuiltAssetMap build_asset_map(const std::vector<SourceFile>& files, int quality) {
    BuiltAssetMap map;
    std::vector<std::string> keys;
    std::vector<std::size_t> blob_of_file;
    std::map<std::string, std::size_t> blob_by_content;
    for (const SourceFile& f : files) {
        keys.push_back(f.key);
        auto [it, fresh] = blob_by_content.emplace(f.bytes, map.blobs.size());
        if (fresh) map.blobs.push_back(compress(f.bytes, quality));
        blob_of_file.push_back(it->second);
    }
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        throw std::runtime_error("duplicate asset key");
    }
    if (keys.empty()) return map;

    std::vector<std::size_t> slot_of_key;
    std::uint64_t seed = 0x5eed;
    while (!try_seed(seed, keys, map.displacements, slot_of_key)) ++seed;
    map.seed = seed;
    map.keys.assign(keys.size(), {});
    map.blob_of_key.assign(keys.size(), 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        map.keys[slot_of_key[i]] = keys[i];
        map.blob_of_key[slot_of_key[i]] = blob_of_file[i];
    }
    return map;
}

std::string emit_asset_map_source(const BuiltAssetMap& map) {
    std::ostringstream out;
    out << "// Generated by generate_asset_map: the interface's files, Brotli-compressed, in a perfect-hash\n"
           "// table. Do not edit.\n"
           "#include \"shell/asset_map.hpp\"\n\nnamespace orrely::shell {\nnamespace {\n\n";
    for (std::size_t b = 0; b < map.blobs.size(); ++b) {
        out << "alignas(8) const char kBlob" << b << "[] =\n";
        write_bytes(out, map.blobs[b]);
        out << ";\n\n";
    }
    out << "const AssetDisplacement kDisplacements[] = {\n";
    for (const auto& d : map.displacements) out << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    if (map.displacements.empty()) out << "    {0u, 0u},\n";
    out << "};\n\nconst AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < map.keys.size(); ++i) {
        std::size_t b = map.blob_of_key[i];
        out << "    {" << cpp_string(map.keys[i]) << ", reinterpret_cast<const unsigned char*>(kBlob" << b
            << "), " << map.blobs[b].size() << "u},\n";
    }
    out << "};\n\n}  // namespace\n\nconst AssetMap& embedded_assets() {\n"
        << "    static const AssetMap map{" << map.seed << "ull, kDisplacements, kEntries};\n"
        << "    return map;\n}\n\n}  // namespace orrely::shell\n";
    return out.str();
}

}  // namespace orrely::tools
