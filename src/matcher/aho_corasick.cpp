#include "matcher/aho_corasick.hpp"

#include <algorithm>
#include <string>

namespace orrely::matcher {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kDeadState = 0;
constexpr std::uint32_t kStartState = 1;

unsigned char fold(unsigned char b, bool ascii_case_insensitive) {
    return ascii_case_insensitive && b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// Trie edges live in one array, each node's as a linked list: no allocation per node.
struct Edge {
    std::uint32_t target;
    std::uint32_t next;  // the node's next edge, or kNone
    std::uint8_t cls;    // byte class
};

struct Node {
    std::uint32_t first_edge = kNone;
    std::uint32_t own = kNone;  // the first pattern that ends exactly here
};

}  // namespace

// Builds the trie, its failure links, then either the full table or the compressed NFA rows.
class AutomatonBuilder {
public:
    AutomatonBuilder(const std::vector<std::string>& patterns, MatchKind kind, bool ci,
                     const BuildLimits& limits)
        : patterns_(patterns),
          kind_(kind),
          ci_(ci),
          leftmost_(kind != MatchKind::Standard),
          max_states_(std::min(limits.max_states, BuildLimits::kMaxStates)),
          max_dfa_bytes_(limits.max_dfa_bytes) {}

    AhoCorasick run() {
        if (patterns_.size() >= kNone)
            throw BuildError("cannot build the matcher: more than " + std::to_string(kNone - 1) +
                             " patterns");
        ac_.kind_ = kind_;
        ac_.ascii_case_insensitive_ = ci_;
        ac_.pattern_len_.reserve(patterns_.size());
        for (const std::string& p : patterns_)
            ac_.pattern_len_.push_back(static_cast<std::uint32_t>(p.size()));
        make_byte_classes();
        make_trie();
        make_failure_links();
        ac_.state_count_ = nodes_.size();
        const std::size_t cells = nodes_.size() * std::size_t{ac_.stride_};
        if (cells <= std::numeric_limits<std::uint32_t>::max() &&
            cells * sizeof(std::uint32_t) <= max_dfa_bytes_)
            make_dfa();
        else
            make_nfa();
        return std::move(ac_);
    }

private:
    // One class per byte that occurs in a pattern, one for every other byte; with case folding an
    // upper-case letter shares the class of its lower-case form.
    void make_byte_classes() {
        std::array<bool, 256> used{};
        for (const std::string& p : patterns_)
            for (char ch : p) used[fold(static_cast<unsigned char>(ch), ci_)] = true;
        std::uint32_t n = 0;
        for (int b = 0; b < 256; ++b)
            if (used[b]) ac_.classes_[b] = static_cast<std::uint8_t>(n++);
        if (n < 256) {
            for (int b = 0; b < 256; ++b)
                if (!used[b]) ac_.classes_[b] = static_cast<std::uint8_t>(n);
            ++n;
        }
        if (ci_)
            for (int b = 'A'; b <= 'Z'; ++b) ac_.classes_[b] = ac_.classes_[b - 'A' + 'a'];
        ac_.stride_ = n;
    }

    std::uint32_t child(std::uint32_t s, std::uint8_t c) const {
        for (std::uint32_t e = nodes_[s].first_edge; e != kNone; e = edges_[e].next)
            if (edges_[e].cls == c) return edges_[e].target;
        return kNone;
    }

    template <class F>
    void for_each_edge(std::uint32_t s, F&& f) const {
        for (std::uint32_t e = nodes_[s].first_edge; e != kNone; e = edges_[e].next)
            f(edges_[e].cls, edges_[e].target);
    }

    std::uint32_t add_state() {
        if (nodes_.size() >= max_states_)
            throw BuildError("cannot build the matcher: the patterns need more than " +
                             std::to_string(max_states_) + " automaton states");
        nodes_.emplace_back();
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }

    void make_trie() {
        if (max_states_ < 2)
            throw BuildError("cannot build the matcher: the patterns need more than " +
                             std::to_string(max_states_) + " automaton states");
        std::size_t bytes = 0;
        for (const std::string& p : patterns_) bytes += p.size();
        // Room for the usual case; a huge pattern set grows as it goes and meets the state limit.
        const std::size_t expected = std::min({bytes + 2, max_states_, std::size_t{1} << 22});
        nodes_.reserve(expected);
        edges_.reserve(expected);
        nodes_.resize(2);  // dead, start
        for (std::uint32_t id = 0; id < patterns_.size(); ++id) {
            std::uint32_t s = kStartState;
            bool shadowed = false;
            for (char ch : patterns_[id]) {
                // Leftmost-first: a pattern that extends an earlier one can never be reported.
                if (kind_ == MatchKind::LeftmostFirst && nodes_[s].own != kNone) {
                    shadowed = true;
                    break;
                }
                const std::uint8_t c = ac_.classes_[fold(static_cast<unsigned char>(ch), ci_)];
                std::uint32_t next = child(s, c);
                if (next == kNone) {
                    next = add_state();
                    edges_.push_back(Edge{next, nodes_[s].first_edge, c});
                    nodes_[s].first_edge = static_cast<std::uint32_t>(edges_.size() - 1);
                }
                s = next;
            }
            if (!shadowed && nodes_[s].own == kNone) nodes_[s].own = id;
        }
    }

    // Where the start state goes on a byte that begins no pattern. Under leftmost semantics an empty
    // pattern already matched at the search position, so nothing starting later may replace it.
    std::uint32_t start_loop() const {
        return leftmost_ && nodes_[kStartState].own != kNone ? kDeadState : kStartState;
    }

    std::uint32_t nfa_next(std::uint32_t s, std::uint8_t c) const {
        for (;;) {
            if (s == kDeadState) return kDeadState;
            const std::uint32_t t = child(s, c);
            if (t != kNone) return t;
            if (s == kStartState) return start_loop();
            s = fail_[s];
        }
    }

    // Breadth-first, so a state's failure target is complete before the state is. Under leftmost
    // semantics a state that ends a pattern fails to the dead state (and so do all states below it):
    // once a match is seen, only longer matches from the same start may replace it. Each state keeps
    // the first match of its own patterns or, without one, that of its failure target: the longest
    // pattern that ends there.
    void make_failure_links() {
        fail_.assign(nodes_.size(), kDeadState);
        first_.assign(nodes_.size(), kNone);
        first_[kStartState] = nodes_[kStartState].own;
        order_.reserve(nodes_.size());
        order_.push_back(kStartState);
        for (std::size_t q = 0; q < order_.size(); ++q) {
            const std::uint32_t s = order_[q];
            for_each_edge(s, [&](std::uint8_t c, std::uint32_t t) {
                std::uint32_t f;
                if (leftmost_ && nodes_[t].own != kNone)
                    f = kDeadState;
                else if (s == kStartState)
                    f = start_loop();
                else
                    f = nfa_next(fail_[s], c);
                fail_[t] = f;
                first_[t] = nodes_[t].own != kNone ? nodes_[t].own : first_[f];
                order_.push_back(t);
            });
        }
    }

    void make_dfa() {
        const std::uint32_t n = static_cast<std::uint32_t>(nodes_.size());
        const std::uint32_t stride = ac_.stride_;
        // Dead state first, then the match states, then the rest.
        std::vector<std::uint32_t> index(n);
        std::uint32_t next_index = 1;
        for (std::uint32_t s = 1; s < n; ++s)
            if (first_[s] != kNone) index[s] = next_index++;
        const std::uint32_t match_states = next_index - 1;
        for (std::uint32_t s = 1; s < n; ++s)
            if (first_[s] == kNone) index[s] = next_index++;
        index[kDeadState] = 0;

        ac_.match_pattern_.assign(match_states + 1, kNone);
        for (std::uint32_t s = 1; s < n; ++s)
            if (first_[s] != kNone) ac_.match_pattern_[index[s]] = first_[s];
        ac_.max_special_ = match_states * stride;
        ac_.start_ = index[kStartState] * stride;

        std::vector<std::uint32_t>& table = ac_.table_;
        table.assign(std::size_t{n} * stride, 0);
        for (const std::uint32_t s : order_) {
            std::uint32_t* row = table.data() + std::size_t{index[s]} * stride;
            if (s == kStartState) {
                std::fill(row, row + stride, index[start_loop()] * stride);
            } else if (fail_[s] != kDeadState) {
                const std::uint32_t* fail_row = table.data() + std::size_t{index[fail_[s]]} * stride;
                std::copy(fail_row, fail_row + stride, row);
            }  // else: the row stays dead
            for_each_edge(s, [&](std::uint8_t c, std::uint32_t t) { row[c] = index[t] * stride; });
        }
        ac_.dfa_ = true;
    }

    void make_nfa() {
        const std::size_t n = nodes_.size();
        ac_.edge_begin_.reserve(n + 1);
        for (std::size_t s = 0; s < n; ++s) {
            ac_.edge_begin_.push_back(static_cast<std::uint32_t>(ac_.edge_class_.size()));
            for_each_edge(s, [&](std::uint8_t c, std::uint32_t t) {
                ac_.edge_class_.push_back(c);
                ac_.edge_target_.push_back(t);
            });
        }
        ac_.edge_begin_.push_back(static_cast<std::uint32_t>(ac_.edge_class_.size()));
        ac_.start_row_.assign(ac_.stride_, start_loop());
        for_each_edge(kStartState, [&](std::uint8_t c, std::uint32_t t) { ac_.start_row_[c] = t; });
        ac_.fail_ = std::move(fail_);
        ac_.first_match_ = std::move(first_);
        ac_.start_ = kStartState;
        ac_.dfa_ = false;
    }

    const std::vector<std::string>& patterns_;
    MatchKind kind_;
    bool ci_;
    bool leftmost_;
    std::size_t max_states_;
    std::size_t max_dfa_bytes_;
    AhoCorasick ac_;
    std::vector<Node> nodes_;
    std::vector<Edge> edges_;
    std::vector<std::uint32_t> fail_;
    std::vector<std::uint32_t> first_;
    std::vector<std::uint32_t> order_;
};

AhoCorasick AhoCorasick::build(const std::vector<std::string>& patterns, MatchKind kind,
                               bool ascii_case_insensitive) {
    return build(patterns, kind, ascii_case_insensitive, BuildLimits{});
}

AhoCorasick AhoCorasick::build(const std::vector<std::string>& patterns, MatchKind kind,
                               bool ascii_case_insensitive, const BuildLimits& limits) {
    return AutomatonBuilder(patterns, kind, ascii_case_insensitive, limits).run();
}

std::vector<Match> AhoCorasick::find_all(std::string_view haystack) const {
    std::vector<Match> out;
    for_each_match(haystack, [&out](const Match& m) {
        out.push_back(m);
        return true;
    });
    return out;
}

std::size_t AhoCorasick::memory_usage() const {
    return table_.size() * sizeof(std::uint32_t) + match_pattern_.size() * sizeof(std::uint32_t) +
           edge_begin_.size() * sizeof(std::uint32_t) + edge_class_.size() +
           edge_target_.size() * sizeof(std::uint32_t) + fail_.size() * sizeof(std::uint32_t) +
           first_match_.size() * sizeof(std::uint32_t) + start_row_.size() * sizeof(std::uint32_t) +
           pattern_len_.size() * sizeof(std::uint32_t);
}

}  // namespace orrely::matcher
