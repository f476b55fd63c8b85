#include "shell/asset_map.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "common/errors.hpp"
#include "shell/asset_hash.hpp"

namespace orrely::shell {

const AssetEntry* AssetMap::find(std::string_view key) const {
    if (entries.empty() || displacements.empty()) return nullptr;
    AssetHashes h = asset_hash(seed, key);
    const AssetDisplacement& d = displacements[h.g % displacements.size()];
    const AssetEntry& entry = entries[asset_displace(h.f1, h.f2, d.d1, d.d2) % entries.size()];
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> AssetMap::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return std::nullopt;
    return brotli_decompress(entry->data, entry->size);
}

std::string brotli_decompress(const unsigned char* data, std::size_t size) {
    struct Free {
        void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
    };
    std::unique_ptr<BrotliDecoderState, Free> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) throw Error("brotli decoder could not be created");

    std::string out;
    out.reserve(size);
    std::array<std::uint8_t, 4096> input{};
    std::array<std::uint8_t, 4096> output{};
    std::size_t consumed = 0;
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = input.data();
    for (;;) {
        if (avail_in == 0 && consumed < size) {
            std::size_t n = std::min(input.size(), size - consumed);
            std::copy_n(data + consumed, n, input.data());
            consumed += n;
            avail_in = n;
            next_in = input.data();
        }
        std::size_t avail_out = output.size();
        std::uint8_t* next_out = output.data();
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(output.data()), output.size() - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (r == BROTLI_DECODER_RESULT_ERROR) {
            throw Error(std::string("brotli: ") +
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && consumed >= size) {
            throw Error("brotli: truncated stream");
        }
    }
}

}  // namespace orrely::shell
