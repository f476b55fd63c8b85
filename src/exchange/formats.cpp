#include "exchange/formats.hpp"

#include <nlohmann/json.hpp>

namespace orrely::exchange {
namespace {

using nlohmann::json;

// SAX reader that enforces the keyword list's rules, which are stricter than the library's
// defaults (duplicate keys, exact integer types).
class KeywordListReader : public nlohmann::json_sax<json> {
public:
    KeywordList result;
    std::string error;

    bool null() override { return scalar("null"); }
    bool boolean(bool v) override {
        if (skipping()) return true;
        if (level_ == 2 && (field_ == kTitle || field_ == kUrl || field_ == kExe)) {
            bool* target = field_ == kTitle ? &current_.check_in_title
                           : field_ == kUrl ? &current_.check_in_url
                                            : &current_.check_in_executable_name;
            *target = v;
            return done_field();
        }
        return scalar("a boolean");
    }
    bool number_integer(number_integer_t v) override { return integer(v); }
    bool number_unsigned(number_unsigned_t v) override {
        if (skipping()) return true;
        if (v <= static_cast<number_unsigned_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(v));
        // Too large only for a vote count; the value of an ignored key may be any number.
        if (level_ == 2 && (field_ == kProductive || field_ == kUnproductive || field_ == kNeutral))
            return fail("invalid value: integer out of range for i64");
        return scalar("an integer");
    }
    bool number_float(number_float_t, const string_t&) override { return scalar("a floating point number"); }
    bool string(string_t& s) override {
        if (skipping()) return true;
        if (level_ == 3 && in_categories_) {
            current_.categories.push_back(s);
            return true;
        }
        return scalar("a string");
    }
    bool binary(binary_t&) override { return scalar("binary data"); }

    bool start_object(std::size_t) override {
        if (skipping()) {
            ++skip_depth_;
            return true;
        }
        if (level_ == 0) {
            level_ = 1;
            return true;
        }
        if (level_ == 1 && expecting_value_) {
            level_ = 2;
            current_ = KeywordStats{};
            seen_ = 0;
            expecting_value_ = false;
            return true;
        }
        if (level_ == 2 && field_ == kUnknown) return begin_skip();
        return fail("invalid type: map");
    }
    bool end_object() override {
        if (skipping()) return end_skip();
        if (level_ == 2) {
            static const char* names[] = {"productive_votes", "unproductive_votes", "neutral_votes", "check_in_title",
                                          "check_in_url",     "check_in_executable_name", "categories"};
            for (int i = 0; i < 7; ++i)
                if (!(seen_ & (1u << i))) return fail(std::string("missing field `") + names[i] + "`");
            result[keyword_] = std::move(current_);
            level_ = 1;
            return true;
        }
        if (level_ == 1) {
            level_ = 0;
            finished_ = true;
            return true;
        }
        return fail("unexpected end of object");
    }
    bool start_array(std::size_t) override {
        if (skipping()) {
            ++skip_depth_;
            return true;
        }
        if (level_ == 2 && field_ == kCategories) {
            in_categories_ = true;
            level_ = 3;
            return true;
        }
        if (level_ == 2 && field_ == kUnknown) return begin_skip();
        return fail("invalid type: sequence");
    }
    bool end_array() override {
        if (skipping()) return end_skip();
        if (level_ == 3) {
            in_categories_ = false;
            level_ = 2;
            return done_field();
        }
        return fail("unexpected end of array");
    }
    bool key(string_t& k) override {
        if (skipping()) return true;
        if (level_ == 1) {
            keyword_ = k;
            expecting_value_ = true;
            return true;
        }
        if (level_ == 2) {
            field_ = field_of(k);
            if (field_ != kUnknown) {
                if (seen_ & (1u << field_)) return fail("duplicate field `" + k + "`");
                seen_ |= 1u << field_;
            }
            return true;
        }
        return fail("unexpected key");
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error.empty()) error = ex.what();
        return false;
    }

private:
    enum Field { kProductive, kUnproductive, kNeutral, kTitle, kUrl, kExe, kCategories, kUnknown, kNone };

    static Field field_of(const std::string& k) {
        if (k == "productive_votes") return kProductive;
        if (k == "unproductive_votes") return kUnproductive;
        if (k == "neutral_votes") return kNeutral;
        if (k == "check_in_title") return kTitle;
        if (k == "check_in_url") return kUrl;
        if (k == "check_in_executable_name") return kExe;
        if (k == "categories") return kCategories;
        return kUnknown;
    }

    bool skipping() const { return skip_depth_ > 0; }
    bool begin_skip() {
        skip_depth_ = 1;
        return true;
    }
    bool end_skip() {
        if (--skip_depth_ == 0) return done_field();
        return true;
    }
    bool done_field() {
        field_ = kNone;
        return true;
    }
    bool fail(std::string why) {
        if (error.empty()) error = std::move(why);
        return false;
    }
    bool integer(std::int64_t v) {
        if (skipping()) return true;
        if (level_ == 2 && (field_ == kProductive || field_ == kUnproductive || field_ == kNeutral)) {
            (field_ == kProductive     ? current_.productive_votes
             : field_ == kUnproductive ? current_.unproductive_votes
                                       : current_.neutral_votes) = v;
            return done_field();
        }
        return scalar("an integer");
    }
    // A scalar where the reader expects something else, or the value of an ignored key.
    bool scalar(const char* what) {
        if (skipping()) return true;
        if (level_ == 2 && field_ == kUnknown) return done_field();
        if (level_ == 0) return fail(std::string("invalid type: ") + what + ", expected a map");
        return fail(std::string("invalid type: ") + what);
    }

    int level_ = 0;  // 0 top, 1 inside the list, 2 inside a KeywordStats, 3 inside its categories
    int skip_depth_ = 0;
    bool expecting_value_ = false;
    bool in_categories_ = false;
    bool finished_ = false;
    Field field_ = kNone;
    unsigned seen_ = 0;
    std::string keyword_;
    KeywordStats current_;
};

json categories_json(const std::vector<std::string>& names) {
    json arr = json::array();
    for (const auto& n : names) arr.push_back(n);
    return arr;
}

std::string compact(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

KeywordList parse_keyword_list(std::string_view document) {
    // The JSON library ends its input at a NUL byte and skips a leading byte-order mark; the list
    // allows nothing but white space around its object, so both are refused here. A NUL cannot
    // appear anywhere in valid JSON text (inside a string it must be escaped).
    if (document.starts_with("\xEF\xBB\xBF"))
        throw JsonError("syntax error while parsing value - a byte-order mark is not allowed before the value");
    if (auto nul = document.find('\0'); nul != std::string_view::npos)
        throw JsonError("syntax error while parsing value - NUL byte at position " + std::to_string(nul));
    KeywordListReader reader;
    bool ok = json::sax_parse(document.begin(), document.end(), &reader, json::input_format_t::json, true);
    if (!ok) throw JsonError(reader.error.empty() ? "invalid keyword list" : reader.error);
    return std::move(reader.result);
}

std::string encode_submission(const std::vector<KeywordRow>& rows) {
    // nlohmann::json keeps object keys sorted, which is the byte order the server expects.
    json arr = json::array();
    for (const auto& r : rows) {
        json o = json::object();
        o["categories"] = categories_json(r.categories);
        o["check_in_executable_name"] = r.check_in_executable_name;
        o["check_in_title"] = r.check_in_title;
        o["check_in_url"] = r.check_in_url;
        o["is_productive"] = r.is_productive ? json(*r.is_productive) : json(nullptr);
        o["name"] = r.name;
        arr.push_back(std::move(o));
    }
    return compact(arr);
}

void UsageBody::add(std::string_view text, const std::optional<std::string>& category) {
    if (rows_++ > 0) text_ += ',';
    // A matched keyword without a category has no name to send; the row goes with an empty one.
    text_ += "{\"category\":";
    text_ += compact(json(category.value_or("")));
    text_ += ",\"text\":";
    text_ += compact(json(std::string(text)));
    text_ += '}';
}

std::string UsageBody::finish() {
    std::string out = std::move(text_);
    out += ']';
    text_ = "[";
    rows_ = 0;
    return out;
}

std::string encode_usage(const std::vector<UsageRow>& rows) {
    UsageBody body;
    for (const auto& r : rows) body.add(r.text, r.category);
    return body.finish();
}

KeywordList fetch_keyword_list(HttpClient& client, const std::string& base) {
    HttpResponse response = client.get(join_url(base, "keywords.json"), kKeywordListAnswerLimit);
    return parse_keyword_list(response.body);
}

void submit_keywords(HttpClient& client, const std::string& base, const std::vector<KeywordRow>& rows) {
    try {
        client.post_json(join_url(base, "keywords/submit"), encode_submission(rows), kSmallAnswerLimit);
    } catch (const std::exception&) {
        // The submission's outcome does not matter: the keywords are marked submitted anyway.
    }
}

long upload_usage_rows(HttpClient& client, const std::string& base, const std::string& body) {
    return client.upload_json(join_url(base, "data/collect"), body, kSmallAnswerLimit).status;
}

}  // namespace orrely::exchange
