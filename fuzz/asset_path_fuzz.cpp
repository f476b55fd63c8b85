// The lookup of our own scheme's addresses in the embedded files: any address is answered from the
// map (a file, an index page or the not-found answer) without touching anything else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "asset_map_builder.hpp"
#include "common/utf8.hpp"
#include "shell/asset_response.hpp"

namespace {

using namespace orrely;

const tools::BuiltAssetMap& fixture() {
    static const auto* built = new tools::BuiltAssetMap(tools::build_asset_map(
        {
            {"/index.html", "<p>index</p>"},
            {"/keywords.html", "<p>keywords</p>"},
            {"/macos/accessibility.html", "<p>accessibility</p>"},
            {"/_app/immutable/entry/start.abc.js", "export {}"},
            {"/favicon.png", std::string("\x89PNG\r\n\x1a\n", 8) + "image"},
            {"/weird \xC3\xA4.txt", "unicode name"},
        },
        5));
    return *built;
}

[[noreturn]] void finding(const char* what, std::string_view uri) {
    std::fprintf(stderr, "FINDING: %s: \"%.*s\"\n", what, static_cast<int>(uri.size()), uri.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view uri(reinterpret_cast<const char*>(data), size);
    shell::AssetMap map = fixture().view();
    std::string path = shell::asset_request_path(uri);
    if (!is_valid_utf8(path)) finding("the lookup path is not valid UTF-8", uri);
    if (!is_valid_utf8(shell::percent_decode_lossy(uri))) finding("percent decoding gave invalid UTF-8", uri);
    shell::AssetResponse r = shell::resolve_asset(map, uri);
    // Every address has an answer from the map: the index page exists, so nothing is "not found".
    if (r.status != 200) finding("an address was not answered from the map", uri);
    if (r.content_type.empty()) finding("an answer without a content type", uri);
    bool known = false;
    for (const char* body : {"<p>index</p>", "<p>keywords</p>", "<p>accessibility</p>", "export {}", "unicode name"})
        known = known || r.body == body;
    known = known || r.body.starts_with("\x89PNG");
    if (!known) finding("an answer that is none of the files", uri);
    return 0;
}
