// Build time and search throughput of the keyword matcher, over keyword sets and window texts shaped
// like real ones. Everything is generated from fixed seeds, so runs compare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "matcher/aho_corasick.hpp"
#include "matcher/keyword_index.hpp"

using orrely::matcher::AhoCorasick;
using orrely::matcher::BuildLimits;
using orrely::matcher::Match;
using orrely::matcher::MatchKind;

namespace {

std::vector<std::string> split(std::string_view list) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t bar = std::min(list.find('|', at), list.size());
        out.emplace_back(list.substr(at, bar - at));
        at = bar + 1;
    }
    return out;
}

// The application names of the seeded keyword set.
const std::vector<std::string>& app_names() {
    static const std::vector<std::string> names = split(
        "localhost|Atom|DataGrip|Docker|Electron|Hyper|Intellij|iTerm|Alacritty|Nova|Postman|Puppetry|"
        "PyCharm|Rubymine|Terminal|Warp|WebStorm|Xcode|Visual Studio Code|Visual Studio|VSCodium|Docs|"
        "Python|SQL|Neural Network|Machine Learning|TensorFlow|PyTorch|Swift|TypeScript|JavaScript|HTML|"
        "HTMX|Support|Adobe|Figma|InDesign|Photoshop|Sketch|Zeplin|Creative|Blender|Krita|GIMP|"
        "Clip Studio Paint|MediBang Paint|Corel Painter|Dropbox|Evernote|Keynote|Nuclino|Numbers|"
        "Obsidian|Pages|Stickies|Notion|Octarine|Kiwi|Outlook|Spark|Superhuman|VLC|Anime|Spotify|Music|"
        "Tidal|Discord|Mattermost|Messages|Signal|Slack|Tandem|Telegram|Viber|WhatsApp|FaceTime|Flux|"
        "mmhmm|PhotoBooth|Photos|Preview|Reminders|Skype|Steam|Twitch|Kindle|Calculator|Canary|CleanShot|"
        "Clocker|Dashlane|Dictionary|Grammarly|KeepPassX|Unclutter|Finder|Explorer|GoodNotes|Notes|"
        "TextEdit|Ulysses");
    return names;
}

const std::vector<std::string>& host_names() {
    static const std::vector<std::string> hosts = [] {
        std::vector<std::string> h = split(
            "github.com|gitlab.com|bitbucket.org|stackoverflow|stackexchange.com|youtube|youtube.com|"
            "netflix.com|primevideo.com|disneyplus.com|hulu.com|twitch.tv|reddit.com|"
            "news.ycombinator.com|nytimes.com|bbc.co.uk|theguardian.com|cnn.com|medium.com|dev.to|"
            "developer.mozilla.org|docs.python.org|docs.rs|crates.io|npmjs.com|pypi.org|cppreference.com|"
            "figma.com|dribbble.com|behance.net|mail.google.com|outlook.office.com|calendar.google.com|"
            "docs.google.com|drive.google.com|notion.so|linear.app|atlassian.net|trello.com|asana.com|"
            "slack.com|discord.com|web.whatsapp.com|facebook.com|instagram.com|twitter.com|x.com|"
            "linkedin.com|amazon.com|ebay.com|wikipedia.org|chatgpt.com|claude.ai|vercel.com|netlify.com|"
            "aws.amazon.com|console.cloud.google.com|portal.azure.com|hubspot.com|salesforce.com|"
            "mailchimp.com|canva.com|stripe.com|paypal.com|calendly.com|zoom.us|meet.google.com|"
            "spotify.com|soundcloud.com|goodreads.com|kindle.amazon.com|leetcode.com|codepen.io|"
            "jsfiddle.net|replit.com|kaggle.com|huggingface.co|arxiv.org|scholar.google.com|"
            "producthunt.com|indiehackers.com|substack.com|feedly.com|pocket.com|duckduckgo.com|"
            "google.com|bing.com");
        // Fill up to the size of the seeded set with plausible sub-domains.
        const char* subs[] = {"app", "docs", "blog", "status", "help", "community"};
        const char* bases[] = {"grafana", "sentry",   "datadog",  "jira",      "confluence",
                               "miro",    "loom",     "airtable", "zapier",    "webflow",
                               "shopify", "intercom", "zendesk",  "freshdesk", "clickup",
                               "monday",  "basecamp", "todoist",  "raycast",   "postman"};
        for (const char* b : bases)
            for (const char* s : subs) h.push_back(std::string(s) + "." + b + ".com");
        h.resize(197);
        return h;
    }();
    return hosts;
}

// About 300 keywords, lowercased as the keyword table stores them.
std::vector<std::string> seeded_keywords() {
    std::vector<std::string> out;
    for (const auto& h : host_names()) out.push_back(h);
    for (const auto& a : app_names()) out.push_back(orrely::ascii_lowercase(a));
    return out;
}

std::string random_word(std::mt19937& rng) {
    static const char* syllables[] = {"ka",   "lo",  "mi",  "ne", "ru",  "ta", "so",  "vi",
                                      "be",   "do",  "fa",  "gu", "pe",  "zo", "qui", "ster",
                                      "tron", "lex", "ify", "ly", "hub", "box"};
    std::string w;
    const unsigned n = 2 + rng() % 3;
    for (unsigned i = 0; i < n; ++i) w += syllables[rng() % std::size(syllables)];
    return w;
}

// 10,000 keywords: the seeded ones plus generated product names and host names.
std::vector<std::string> large_keywords() {
    std::vector<std::string> out = seeded_keywords();
    std::mt19937 rng(10000);
    static const char* tlds[] = {".com", ".io", ".app", ".dev", ".org"};
    while (out.size() < 10000) {
        switch (rng() % 3) {
            case 0:
                out.push_back(random_word(rng));
                break;
            case 1:
                out.push_back(random_word(rng) + " " + random_word(rng));
                break;
            default:
                out.push_back(random_word(rng) + tlds[rng() % std::size(tlds)]);
                break;
        }
    }
    return out;
}

std::string pick(std::mt19937& rng, const std::vector<std::string>& v) {
    return v[rng() % v.size()];
}

// Window titles as editors, browsers, mail and chat programs write them.
std::vector<std::string> window_titles() {
    std::mt19937 rng(42);
    std::vector<std::string> words;
    for (int i = 0; i < 200; ++i) words.push_back(random_word(rng));
    const std::vector<std::string> files{"main.cpp", "README.md",  "index.ts", "Cargo.toml",
                                         "app.py",   "schema.sql", "notes.txt"};
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
        std::string t;
        switch (rng() % 6) {
            case 0:
                t = pick(rng, files) + " - " + pick(rng, words) + " - Visual Studio Code";
                break;
            case 1:
                t = "Pull request #" + std::to_string(rng() % 9000) + ": Fix " + pick(rng, words) + " " +
                    pick(rng, words) + " by " + pick(rng, words) + " - GitHub — Mozilla Firefox";
                break;
            case 2:
                t = "(" + std::to_string(rng() % 50) + ") How to " + pick(rng, words) + " a " +
                    pick(rng, words) + " in C++? - Stack Overflow — Google Chrome";
                break;
            case 3:
                t = "Re: " + pick(rng, words) + " meeting notes - Inbox - Outlook";
                break;
            case 4:
                t = pick(rng, words) + "@" + pick(rng, words) + ": ~/src/" + pick(rng, words) + " — zsh";
                break;
            default:
                t = "Ünïcödé " + pick(rng, words) + " – " + pick(rng, words) + " (Official Video) - YouTube";
                break;
        }
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> urls() {
    std::mt19937 rng(7);
    const std::vector<std::string> hosts = host_names();
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
        std::string u = "https://" + (rng() % 4 == 0 ? random_word(rng) + ".net" : pick(rng, hosts)) + "/";
        const unsigned segments = 1 + rng() % 4;
        for (unsigned s = 0; s < segments; ++s) u += random_word(rng) + "/";
        if (rng() % 2) u += "?q=" + random_word(rng) + "&utm_source=" + random_word(rng);
        out.push_back(std::move(u));
    }
    return out;
}

const std::vector<std::string>& corpus(int which) {
    static const std::vector<std::string> titles = window_titles();
    static const std::vector<std::string> addresses = urls();
    return which == 0 ? titles : addresses;
}

const std::vector<std::string>& keyword_set(int which) {
    static const std::vector<std::string> seeded = seeded_keywords();
    static const std::vector<std::string> large = large_keywords();
    return which == 0 ? seeded : large;
}

void BM_Build(benchmark::State& state) {
    const auto& keywords = keyword_set(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        AhoCorasick ac = AhoCorasick::build(keywords, MatchKind::LeftmostLongest, true);
        benchmark::DoNotOptimize(ac);
    }
    const AhoCorasick ac = AhoCorasick::build(keywords, MatchKind::LeftmostLongest, true);
    state.counters["keywords"] = static_cast<double>(keywords.size());
    state.counters["states"] = static_cast<double>(ac.state_count());
    state.counters["table_MiB"] = static_cast<double>(ac.memory_usage()) / (1 << 20);
}
BENCHMARK(BM_Build)->ArgNames({"large"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// range(0): keyword set (0 seeded, 1 large); range(1): corpus (0 titles, 1 URLs);
// range(2): 1 to force the failure-link form instead of the table.
void BM_ForEachMatch(benchmark::State& state) {
    BuildLimits limits;
    if (state.range(2) != 0) limits.max_dfa_bytes = 0;
    const AhoCorasick ac = AhoCorasick::build(keyword_set(static_cast<int>(state.range(0))),
                                              MatchKind::LeftmostLongest, true, limits);
    const auto& haystacks = corpus(static_cast<int>(state.range(1)));
    std::size_t bytes = 0;
    for (const auto& h : haystacks) bytes += h.size();
    std::size_t matches = 0;
    for (auto _ : state) {
        for (const auto& h : haystacks)
            ac.for_each_match(h, [&matches](const Match&) {
                ++matches;
                return true;
            });
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * haystacks.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["matches_per_haystack"] =
        static_cast<double>(matches) / static_cast<double>(state.iterations() * haystacks.size());
}
BENCHMARK(BM_ForEachMatch)
    ->ArgNames({"large", "urls", "nfa"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 0, 1})
    ->Args({1, 1, 1})
    ->Unit(benchmark::kMicrosecond);

// The allocating form, for comparison.
void BM_FindAll(benchmark::State& state) {
    const AhoCorasick ac =
        AhoCorasick::build(keyword_set(static_cast<int>(state.range(0))), MatchKind::LeftmostLongest, true);
    const auto& haystacks = corpus(static_cast<int>(state.range(1)));
    for (auto _ : state)
        for (const auto& h : haystacks) benchmark::DoNotOptimize(ac.find_all(h));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * haystacks.size()));
}
BENCHMARK(BM_FindAll)->ArgNames({"large", "urls"})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);

}  // namespace
