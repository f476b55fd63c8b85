#include "tracker/match_window_keywords.hpp"

#include <string_view>

namespace orrely::tracker {
namespace {

void attribute(Attribution& out, const KeywordEntry& entry) {
    out.keywords.assign(1, entry.keyword_id);
    out.categories.clear();
    out.categories.reserve(entry.categories.size());
    for (const Category& c : entry.categories) out.categories.push_back(c.id);
}

}  // namespace

Attribution match_window_keywords(std::span<const Haystack> haystacks, const KeywordIndex& index) {
    Attribution out;
    std::string key;  // reused for every lookup
    bool decided = false;
    for (const Haystack& h : haystacks) {
        if (!h.text->has_value()) continue;
        const std::string_view text = **h.text;
        h.matcher->for_each_match(text, [&](const matcher::Match& m) {
            key.assign(text.substr(m.start, m.end - m.start));
            for (char& c : key)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            auto it = index.find(key);
            if (it == index.end()) return false;  // a match the index does not know ends this haystack
            const KeywordEntry& entry = it->second;
            if (entry.is_productive == true) {
                attribute(out, entry);
                out.productive = true;
                decided = true;
                return false;
            }
            if (entry.is_productive == false) out.productive = false;
            if (out.keywords.empty()) attribute(out, entry);
            return true;
        });
        if (decided) break;  // a productive keyword ends the rule
    }
    return out;
}

}  // namespace orrely::tracker
