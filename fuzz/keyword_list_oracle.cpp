#include "keyword_list_oracle.hpp"

#include <cstdint>
#include <string>

namespace orrely::fuzz {
namespace {

// Thrown for any rule the document breaks; the oracle only says valid or not.
struct Invalid {};

class Reader {
  public:
    explicit Reader(std::string_view text) : s_(text) {}

    exchange::KeywordList document() {
        white();
        exchange::KeywordList list;
        expect('{');
        white();
        if (!eat('}')) {
            for (;;) {
                white();
                std::string keyword = string();
                white();
                expect(':');
                white();
                list[keyword] = stats();  // a later duplicate replaces the earlier one
                white();
                if (eat(',')) continue;
                expect('}');
                break;
            }
        }
        white();
        if (i_ != s_.size()) throw Invalid{};
        return list;
    }

  private:
    exchange::KeywordStats stats() {
        exchange::KeywordStats st;
        unsigned seen = 0;
        expect('{');
        white();
        if (eat('}')) throw Invalid{};  // all seven keys are required
        for (;;) {
            white();
            std::string key = string();
            white();
            expect(':');
            white();
            static const char* kKeys[] = {"productive_votes", "unproductive_votes", "neutral_votes",
                                          "check_in_title",   "check_in_url",       "check_in_executable_name",
                                          "categories"};
            int which = -1;
            for (int k = 0; k < 7; ++k)
                if (key == kKeys[k]) which = k;
            if (which < 0) {
                any_value(0);
            } else {
                if (seen & (1u << which)) throw Invalid{};
                seen |= 1u << which;
                switch (which) {
                    case 0: st.productive_votes = vote(); break;
                    case 1: st.unproductive_votes = vote(); break;
                    case 2: st.neutral_votes = vote(); break;
                    case 3: st.check_in_title = boolean(); break;
                    case 4: st.check_in_url = boolean(); break;
                    case 5: st.check_in_executable_name = boolean(); break;
                    default: st.categories = names(); break;
                }
            }
            white();
            if (eat(',')) continue;
            expect('}');
            break;
        }
        if (seen != 0x7f) throw Invalid{};
        return st;
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        expect('[');
        white();
        if (eat(']')) return out;
        for (;;) {
            white();
            out.push_back(string());
            white();
            if (eat(',')) continue;
            expect(']');
            return out;
        }
    }

    bool boolean() {
        if (literal("true")) return true;
        if (literal("false")) return false;
        throw Invalid{};
    }

    // A JSON integer (no fraction, no exponent) in the signed 64-bit range.
    std::int64_t vote() {
        std::size_t start = i_;
        bool negative = eat('-');
        if (at_end() || !digit(peek())) throw Invalid{};
        if (peek() == '0' && i_ + 1 < s_.size() && digit(s_[i_ + 1])) throw Invalid{};
        unsigned __int128 magnitude = 0;
        while (!at_end() && digit(peek())) {
            magnitude = magnitude * 10 + static_cast<unsigned>(s_[i_++] - '0');
            if (magnitude > (static_cast<unsigned __int128>(1) << 64)) throw Invalid{};
        }
        if (!at_end() && (peek() == '.' || peek() == 'e' || peek() == 'E')) throw Invalid{};
        const unsigned __int128 limit = static_cast<unsigned __int128>(INT64_MAX) + (negative ? 1 : 0);
        if (magnitude > limit) throw Invalid{};
        (void)start;
        return negative ? static_cast<std::int64_t>(-static_cast<__int128>(magnitude))
                        : static_cast<std::int64_t>(magnitude);
    }

    // Any JSON value, checked for well-formedness and dropped.
    void any_value(int depth) {
        if (depth > 10000) throw Invalid{};
        if (at_end()) throw Invalid{};
        char c = peek();
        if (c == '{') {
            ++i_;
            white();
            if (eat('}')) return;
            for (;;) {
                white();
                string();
                white();
                expect(':');
                white();
                any_value(depth + 1);
                white();
                if (eat(',')) continue;
                expect('}');
                return;
            }
        }
        if (c == '[') {
            ++i_;
            white();
            if (eat(']')) return;
            for (;;) {
                white();
                any_value(depth + 1);
                white();
                if (eat(',')) continue;
                expect(']');
                return;
            }
        }
        if (c == '"') {
            string();
            return;
        }
        if (literal("true") || literal("false") || literal("null")) return;
        number();
    }

    void number() {
        eat('-');
        if (at_end() || !digit(peek())) throw Invalid{};
        if (eat('0')) {
        } else {
            while (!at_end() && digit(peek())) ++i_;
        }
        if (eat('.')) {
            if (at_end() || !digit(peek())) throw Invalid{};
            while (!at_end() && digit(peek())) ++i_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++i_;
            if (!eat('+')) eat('-');
            if (at_end() || !digit(peek())) throw Invalid{};
            while (!at_end() && digit(peek())) ++i_;
        }
    }

    std::string string() {
        expect('"');
        std::string out;
        for (;;) {
            if (at_end()) throw Invalid{};
            unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return out;
            if (c < 0x20) throw Invalid{};
            if (c == '\\') {
                if (at_end()) throw Invalid{};
                char e = s_[i_++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        std::uint32_t cp = hex4();
                        if (cp >= 0xDC00 && cp <= 0xDFFF) throw Invalid{};
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            if (!eat('\\') || !eat('u')) throw Invalid{};
                            std::uint32_t low = hex4();
                            if (low < 0xDC00 || low > 0xDFFF) throw Invalid{};
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default: throw Invalid{};
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                continue;
            }
            // A well-formed UTF-8 sequence (RFC 3629), copied as it is.
            std::size_t more;
            std::uint32_t cp;
            if (c >= 0xC2 && c <= 0xDF) {
                more = 1;
                cp = c & 0x1F;
            } else if (c >= 0xE0 && c <= 0xEF) {
                more = 2;
                cp = c & 0x0F;
            } else if (c >= 0xF0 && c <= 0xF4) {
                more = 3;
                cp = c & 0x07;
            } else {
                throw Invalid{};
            }
            out += static_cast<char>(c);
            for (std::size_t k = 0; k < more; ++k) {
                if (at_end()) throw Invalid{};
                unsigned char n = static_cast<unsigned char>(s_[i_++]);
                if ((n & 0xC0) != 0x80) throw Invalid{};
                cp = (cp << 6) | (n & 0x3F);
                out += static_cast<char>(n);
            }
            if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
                throw Invalid{};
        }
    }

    std::uint32_t hex4() {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            if (at_end()) throw Invalid{};
            char h = s_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                throw Invalid{};
        }
        return v;
    }

    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // White space as JSON defines it: space, tab, line feed, carriage return; nothing else.
    void white() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
    }
    bool literal(std::string_view word) {
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    bool eat(char c) {
        if (at_end() || s_[i_] != c) return false;
        ++i_;
        return true;
    }
    void expect(char c) {
        if (!eat(c)) throw Invalid{};
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<exchange::KeywordList> oracle_keyword_list(std::string_view document) {
    try {
        return Reader(document).document();
    } catch (const Invalid&) {
        return std::nullopt;
    }
}

}  // namespace orrely::fuzz
