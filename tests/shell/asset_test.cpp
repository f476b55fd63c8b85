#include <gtest/gtest.h>

#include "asset_map_builder.hpp"
#include "common/errors.hpp"
#include "shell/asset_response.hpp"

namespace orrely::shell {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-image";
const std::string kShell = "<!doctype html><p>shared shell</p>";

tools::BuiltAssetMap fixture(bool with_index = true) {
    std::vector<tools::SourceFile> files = {
        {"/keywords.html", kShell},
        {"/categories.html", kShell},
        {"/macos/accessibility.html", "<p>accessibility</p>"},
        {"/favicon.png", kPng},
        {"/_app/immutable/assets/font-latin-400-normal.abc.woff2", "wOF2 font bytes"},
        {"/_app/immutable/assets/font-latin-400-normal.abc.woff", "wOFF font bytes"},
        {"/_app/immutable/assets/0.abc.css", "body{}"},
        {"/_app/immutable/entry/start.abc.js", "export {}"},
        {"/_app/version.json", "{\"version\":\"1\"}"},
        {"/robots.txt", "User-agent: *\nDisallow:\n"},
        {"/weird ä.txt", "unicode name"},
    };
    if (with_index) files.push_back({"/index.html", "<p>index</p>"});
    return tools::build_asset_map(files, 5);
}

TEST(AssetMap, FindsEveryKeyAndNothingElse) {
    auto built = fixture();
    AssetMap map = built.view();
    ASSERT_EQ(map.entries.size(), 12u);
    EXPECT_EQ(map.displacements.size(), 3u);  // about five keys per displacement pair
    for (const AssetEntry& e : map.entries) {
        const AssetEntry* found = map.find(e.key);
        ASSERT_NE(found, nullptr) << e.key;
        EXPECT_EQ(found->key, e.key);
    }
    for (const char* absent : {"", "/", "index.html", "/index", "/keywords.htm", "/INDEX.HTML"}) {
        EXPECT_EQ(map.find(absent), nullptr) << absent;
    }
    EXPECT_EQ(map.get("/macos/accessibility.html"), "<p>accessibility</p>");
    EXPECT_EQ(map.get("/nope"), std::nullopt);
}

TEST(AssetMap, StoresIdenticalFilesOnce) {
    auto built = fixture();
    AssetMap map = built.view();
    EXPECT_EQ(built.blobs.size(), 11u);
    EXPECT_EQ(map.find("/keywords.html")->data, map.find("/categories.html")->data);
    EXPECT_EQ(map.get("/keywords.html"), map.get("/categories.html"));
}

TEST(AssetMap, GeneratedSourceNamesEveryEntry) {
    auto built = fixture();
    std::string source = tools::emit_asset_map_source(built);
    EXPECT_NE(source.find("const AssetMap& embedded_assets()"), std::string::npos);
    EXPECT_NE(source.find("\"/_app/version.json\""), std::string::npos);
}

TEST(AssetRequest, ResolvesAddressesToKeysAndTypes) {
    auto built = fixture();
    AssetMap map = built.view();
    struct Case {
        const char* uri;
        const char* body;
        const char* type;
    };
    const std::string index = "<p>index</p>";
    for (const Case& c : {
             Case{"orrely://app", index.c_str(), "text/html"},
             Case{"orrely://app/", index.c_str(), "text/html"},
             Case{"orrely://app/index.html", index.c_str(), "text/html"},
             Case{"orrely://app/keywords", kShell.c_str(), "text/html"},
             Case{"orrely://app/keywords/", kShell.c_str(), "text/html"},
             Case{"orrely://app/keywords?x=1#top", kShell.c_str(), "text/html"},
             Case{"orrely://app/keywords#a?b", kShell.c_str(), "text/html"},
             Case{"orrely://app/macos/accessibility", "<p>accessibility</p>", "text/html"},
             Case{"orrely://app/macos%2Faccessibility", "<p>accessibility</p>", "text/html"},
             Case{"orrely://app/weird%20%C3%A4.txt", "unicode name", "text/plain"},
             Case{"orrely://app/no/such/page", index.c_str(), "text/html"},
             Case{"orrely://app/missing.js", index.c_str(), "text/html"},
             Case{"orrely://app/favicon.png", kPng.c_str(), "image/png"},
             Case{"orrely://app/robots.txt", "User-agent: *\nDisallow:\n", "text/plain"},
             Case{"orrely://app/_app/version.json", "{\"version\":\"1\"}", "application/json"},
             Case{"orrely://app/_app/immutable/entry/start.abc.js", "export {}", "text/javascript"},
             Case{"orrely://app/_app/immutable/assets/0.abc.css", "body{}", "text/css"},
             Case{"orrely://app/_app/immutable/assets/font-latin-400-normal.abc.woff2", "wOF2 font bytes",
                  "application/font-woff"},
             Case{"orrely://app/_app/immutable/assets/font-latin-400-normal.abc.woff", "wOFF font bytes",
                  "application/font-woff"},
         }) {
        AssetResponse r = resolve_asset(map, c.uri);
        EXPECT_EQ(r.status, 200) << c.uri;
        EXPECT_EQ(r.body, std::string(c.body)) << c.uri;
        EXPECT_EQ(r.content_type, c.type) << c.uri;
    }
}

TEST(AssetRequest, WithoutAnIndexPageAMissIsA500) {
    auto built = fixture(false);
    AssetMap map = built.view();
    AssetResponse r = resolve_asset(map, "orrely://app/nowhere/?q");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: nowhere");
    EXPECT_EQ(resolve_asset(map, "orrely://app/").body, "asset not found: index.html");
}

TEST(AssetRequest, PathRules) {
    struct Case {
        const char* uri;
        const char* path;
    };
    for (const Case& c : {Case{"orrely://app", "index.html"}, Case{"orrely://app/", "index.html"},
                          Case{"orrely://app//", ""}, Case{"orrely://app/a/b/", "a/b"},
                          Case{"orrely://app/a?b/", "a"}, Case{"orrely://app/%61%2f%62", "a/b"},
                          Case{"orrely://app/%zz", "%zz"}, Case{"orrely://app/%ff", "\xEF\xBF\xBD"},
                          Case{"orrely://app/%e2%82", "\xEF\xBF\xBD"}, Case{"orrely://app/%", "%"},
                          // Not of our host's form: nothing is cut, so no character is split.
                          Case{"orrely://app\xC3\xA4/x", "\xC3\xA4/x"}, Case{"\xC3\xA4", "\xC3\xA4"}}) {
        EXPECT_EQ(asset_request_path(c.uri), c.path) << c.uri;
    }
}

TEST(AssetContentType, SignatureFirstThenExtension) {
    struct Case {
        const char* path;
        std::string bytes;
        const char* type;
    };
    for (const Case& c :
         {Case{"x.txt", kPng, "image/png"}, Case{"x.png", "not a png", "text/html"},
          Case{"a.mjs", "", "text/javascript"}, Case{"a.less", "", "text/css"},
          Case{"a.sass", "", "text/css"}, Case{"a.styl", "", "text/css"},
          Case{"a.jsonld", "", "application/ld+json"}, Case{"a.csv", "", "text/csv"},
          Case{"a.ico", "", "image/vnd.microsoft.icon"}, Case{"a.svg", "<svg/>", "image/svg+xml"},
          Case{"a.mp4", "", "video/mp4"}, Case{"a.rtf", "", "application/rtf"},
          Case{"a.bin", "", "application/octet-stream"}, Case{"noext", "", "text/html"},
          Case{"a.unknown", "", "text/html"}, Case{"f.woff2", "wOF2", "application/font-woff"}}) {
        EXPECT_EQ(asset_content_type(c.path, c.bytes), c.type) << c.path;
    }
}

TEST(Brotli, CorruptOrTruncatedStreamsFail) {
    auto built = fixture();
    const AssetEntry* e = built.view().find("/robots.txt");
    ASSERT_NE(e, nullptr);
    EXPECT_THROW(brotli_decompress(e->data, e->size - 1), Error);
    const unsigned char junk[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_THROW(brotli_decompress(junk, sizeof junk), Error);
}

}  // namespace

// The directive of a policy with that name, up to its ";".
std::string directive(const std::string& policy, const std::string& name) {
    std::size_t at = policy.find(name + " ");
    if (at == std::string::npos) return {};
    return policy.substr(at, policy.find(';', at) - at);
}

TEST(ContentSecurityPolicy, PagesCarryItOtherAnswersDoNot) {
    auto built = fixture();
    AssetMap map = built.view();
    for (const char* uri : {"orrely://app/", "orrely://app/keywords", "orrely://app/categories/7",
                            "orrely://app/macos/accessibility"}) {
        AssetResponse page = resolve_asset(map, uri, "https://stats.example");
        EXPECT_EQ(page.content_type, "text/html") << uri;
        EXPECT_EQ(directive(page.content_security_policy, "connect-src"),
                  "connect-src 'self' orrely://app https://stats.example")
            << uri;
    }
    for (const char* uri : {"orrely://app/favicon.png", "orrely://app/_app/immutable/assets/0.abc.css",
                            "orrely://app/_app/immutable/entry/start.abc.js", "orrely://app/_app/version.json"}) {
        EXPECT_EQ(resolve_asset(map, uri, "https://stats.example").content_security_policy, "") << uri;
    }
}

TEST(ContentSecurityPolicy, OwnSchemeOnlyWithTheInlineScriptsByHash) {
    const std::string page =
        "<html><head><script type=\"module\" src=\"/_app/x.js\"></script></head>"
        "<body><div><SCRIPT>\n  start(1);\n</SCRIPT><script>x</script></div></body></html>";
    const std::string policy = content_security_policy_for(page, "");
    EXPECT_EQ(directive(policy, "default-src"), "default-src 'self' orrely://app");
    // The two inline scripts, not the external one (its source is already ours).
    EXPECT_EQ(directive(policy, "script-src"),
              "script-src 'self' orrely://app 'sha256-t0VAg+1fShAQUrEk/jTywF8KVJw2FzdSkvKoTSJc0rk=' "
              "'sha256-LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSIE='");
    EXPECT_EQ(directive(policy, "style-src"), "style-src 'self' orrely://app 'unsafe-inline'");
    EXPECT_EQ(directive(policy, "connect-src"), "connect-src 'self' orrely://app");
    EXPECT_NE(policy.find("object-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("base-uri 'none'"), std::string::npos);
    EXPECT_EQ(policy.find('*'), std::string::npos);
}

TEST(ContentSecurityPolicy, OnlyAPlainWebOriginOfTheAnalyticsHostIsAllowed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://stats.example", "https://stats.example"},
        {"https://Stats.Example:8443/api/event?x=1", "https://stats.example:8443"},
        {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
        {"http://[::1]:9000/", "http://[::1]:9000"},
        {"", ""},
        {"stats.example", ""},
        {"ftp://stats.example", ""},
        {"javascript:alert(1)", ""},
        {"https://", ""},
        // Texts that would end the source and add one of their own.
        {"https://stats.example; script-src *", ""},
        {"https://a.example 'unsafe-eval'", ""},
        {"https://user@evil.example", ""},
        {"https://a.example,b.example", ""},
    };
    for (const auto& [host, origin] : cases) {
        EXPECT_EQ(policy_origin(host), origin) << host;
        std::string connect = directive(content_security_policy_for("<p></p>", host), "connect-src");
        EXPECT_EQ(connect, origin.empty() ? "connect-src 'self' orrely://app" : "connect-src 'self' orrely://app " + origin)
            << host;
    }
}

}  // namespace orrely::shell
