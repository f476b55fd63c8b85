// match_file KEYWORDS HAYSTACKS
// Builds one leftmost-longest, ASCII case-insensitive matcher over the keywords (one a line), searches
// every haystack (one a line) and prints the total number of non-overlapping matches and the search
// rate of the fastest of five passes over all haystacks, build time excluded. Empty keyword lines are skipped: the keyword table never holds an empty
// keyword, and one would match at every position. A trailing carriage return is not part of a line.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "matcher/aho_corasick.hpp"

namespace {

std::optional<std::vector<std::string>> read_lines(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    if (in.bad()) return std::nullopt;
    return lines;
}

int usage(const char* why) {
    if (why) std::fprintf(stderr, "match_file: %s\n", why);
    std::fprintf(stderr, "usage: match_file KEYWORDS HAYSTACKS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using orrely::matcher::AhoCorasick;
    using orrely::matcher::Match;
    using orrely::matcher::MatchKind;
    if (argc != 3) return usage(nullptr);
    std::optional<std::vector<std::string>> keywords = read_lines(argv[1]);
    if (!keywords) return usage((std::string("cannot read ") + argv[1]).c_str());
    const std::optional<std::vector<std::string>> haystacks = read_lines(argv[2]);
    if (!haystacks) return usage((std::string("cannot read ") + argv[2]).c_str());
    std::erase_if(*keywords, [](const std::string& k) { return k.empty(); });

    AhoCorasick ac;
    try {
        ac = AhoCorasick::build(*keywords, MatchKind::LeftmostLongest, true);
    } catch (const orrely::matcher::BuildError& e) {
        std::fprintf(stderr, "match_file: %s\n", e.what());
        return 1;
    }

    constexpr int kPasses = 5;
    unsigned long long matches = 0;
    std::chrono::duration<double> best{0};
    for (int pass = 0; pass < kPasses; ++pass) {
        unsigned long long found = 0;
        const auto started = std::chrono::steady_clock::now();
        for (const std::string& h : *haystacks)
            ac.for_each_match(h, [&found](const Match&) {
                ++found;
                return true;
            });
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        if (pass == 0 || elapsed < best) best = elapsed;
        matches = found;  // every pass finds the same matches
    }

    const double seconds = std::max(best.count(), 1e-9);
    const double rate = haystacks->empty() ? 0.0 : static_cast<double>(haystacks->size()) / seconds;
    std::printf("matches %llu\n", matches);
    std::printf("haystacks_per_second %.0f\n", rate);
    return 0;
}
