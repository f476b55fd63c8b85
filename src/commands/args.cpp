#include "commands/args.hpp"

#include <cstdio>
#include <limits>

namespace orrely::commands {
namespace {

const nlohmann::json& empty_object() {
    static const nlohmann::json empty = nlohmann::json::object();
    return empty;
}

// A text quoted the way the mismatch messages quote it: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

[[noreturn]] void invalid_type(const nlohmann::json& v, std::string_view expected) {
    throw DecodeError("invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected));
}

// The values of a row given as an array, taken one at a time in field order: a value of the wrong
// type is reported before a missing later one, as a field-by-field decoder reports them.
class ArrayFields {
  public:
    ArrayFields(const nlohmann::json& values, std::string_view name, std::size_t fields)
        : values_(values), name_(name), fields_(fields) {}

    const nlohmann::json& operator[](std::size_t i) const {
        if (i >= values_.size())
            throw DecodeError("invalid length " + std::to_string(i) + ", expected struct " +
                              std::string(name_) + " with " + std::to_string(fields_) + " elements");
        return values_[i];
    }

  private:
    const nlohmann::json& values_;
    std::string_view name_;
    std::size_t fields_;
};

template <typename Row, typename FromArray, typename FromObject>
Row decode_row(const nlohmann::json& v, std::string_view name, std::size_t fields, FromArray from_array,
               FromObject from_object) {
    if (v.is_array()) {
        Row row = from_array(ArrayFields(v, name, fields));
        if (v.size() > fields)
            throw DecodeError("invalid length " + std::to_string(v.size()) +
                              ", expected fewer elements in array");
        return row;
    }
    if (v.is_object()) return from_object(v);
    invalid_type(v, "struct " + std::string(name));
}

// Object fields are visited in the object's key order; a missing required field is reported
// after every present one has decoded.
[[noreturn]] void missing_field(const char* key) {
    throw DecodeError(std::string("missing field `") + key + "`");
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: {
            std::string text = v.dump();
            if (text.find_first_of(".eE") == std::string::npos) text += ".0";
            return "floating point `" + text + "`";
        }
        case nlohmann::json::value_t::string:
            return "string " + quoted(v.get<std::string>());
        case nlohmann::json::value_t::array:
            return "sequence";
        case nlohmann::json::value_t::object:
            return "map";
        default:
            return "unknown value";
    }
}

std::int64_t decode_i64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodeError("invalid value: integer `" + std::to_string(u) + "`, expected i64");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    invalid_type(v, "i64");
}

bool decode_bool(const nlohmann::json& v) {
    if (!v.is_boolean()) invalid_type(v, "a boolean");
    return v.get<bool>();
}

std::string decode_string(const nlohmann::json& v) {
    if (!v.is_string()) invalid_type(v, "a string");
    return v.get<std::string>();
}

std::optional<bool> decode_opt_bool(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return decode_bool(v);
}

CategoryRow decode_category_row(const nlohmann::json& v) {
    return decode_row<CategoryRow>(
        v, "CategoryRow", 2,
        [](const ArrayFields& a) {
            return CategoryRow{decode_i64(a[0]), decode_string(a[1])};
        },
        [](const nlohmann::json& o) {
            CategoryRow row;
            bool has_id = false, has_name = false;
            for (auto it = o.begin(); it != o.end(); ++it) {
                if (it.key() == "id") {
                    row.id = decode_i64(*it);
                    has_id = true;
                } else if (it.key() == "name") {
                    row.name = decode_string(*it);
                    has_name = true;
                }
            }
            if (!has_id) missing_field("id");
            if (!has_name) missing_field("name");
            return row;
        });
}

KeywordRow decode_keyword_row(const nlohmann::json& v) {
    return decode_row<KeywordRow>(
        v, "KeywordRow", 7,
        [](const ArrayFields& a) {
            KeywordRow row;
            row.id = decode_i64(a[0]);
            row.keyword = decode_string(a[1]);
            row.check_in_title = decode_bool(a[2]);
            row.check_in_url = decode_bool(a[3]);
            row.check_in_executable_name = decode_bool(a[4]);
            row.is_productive = decode_opt_bool(a[5]);
            row.is_disabled = decode_bool(a[6]);
            return row;
        },
        [](const nlohmann::json& o) {
            KeywordRow row;
            unsigned seen = 0;
            for (auto it = o.begin(); it != o.end(); ++it) {
                const std::string& k = it.key();
                if (k == "id") {
                    row.id = decode_i64(*it), seen |= 1;
                } else if (k == "keyword") {
                    row.keyword = decode_string(*it), seen |= 2;
                } else if (k == "checkInTitle") {
                    row.check_in_title = decode_bool(*it), seen |= 4;
                } else if (k == "checkInUrl") {
                    row.check_in_url = decode_bool(*it), seen |= 8;
                } else if (k == "checkInExecutableName") {
                    row.check_in_executable_name = decode_bool(*it), seen |= 16;
                } else if (k == "isProductive") {
                    row.is_productive = decode_opt_bool(*it);
                } else if (k == "isDisabled") {
                    row.is_disabled = decode_bool(*it), seen |= 32;
                }
            }
            static const char* const names[] = {
                "id", "keyword", "checkInTitle", "checkInUrl", "checkInExecutableName", "isDisabled"};
            for (unsigned i = 0; i < 6; ++i)
                if (!(seen & (1u << i))) missing_field(names[i]);
            return row;
        });
}

Args::Args(std::string_view command, const nlohmann::json& args)
    : command_(command), args_(args.is_object() ? args : empty_object()) {}

void Args::fail(std::string_view key, const std::string& reason) const {
    throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

const nlohmann::json& Args::required(std::string_view key) const {
    auto it = args_.find(key);
    if (it == args_.end()) fail(key, "command " + command_ + " missing required key " + std::string(key));
    return *it;
}

const nlohmann::json* Args::optional(std::string_view key) const {
    auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) return nullptr;
    return &*it;
}

#define ORRELY_DECODE(key, expr)     \
    try {                            \
        return expr;                 \
    } catch (const DecodeError& e) { \
        fail(key, e.what());         \
    }

std::int64_t Args::i64(std::string_view key) const {
    const auto& v = required(key);
    ORRELY_DECODE(key, decode_i64(v))
}

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    ORRELY_DECODE(key, decode_i64(*v))
}

bool Args::boolean(std::string_view key) const {
    const auto& v = required(key);
    ORRELY_DECODE(key, decode_bool(v))
}

std::optional<bool> Args::opt_bool(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    ORRELY_DECODE(key, decode_bool(*v))
}

std::string Args::text(std::string_view key) const {
    const auto& v = required(key);
    ORRELY_DECODE(key, decode_string(v))
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const auto* v = optional(key);
    if (!v) return std::nullopt;
    ORRELY_DECODE(key, decode_string(*v))
}

Instant Args::date_time(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_string())
        fail(key, "invalid type: " + describe_unexpected(v) +
                      ", expected an RFC 3339 formatted date and time string");
    std::string why;
    auto t = parse_rfc3339(v.get_ref<const std::string&>(), &why);
    if (!t) fail(key, why);
    return *t;
}

std::vector<CategoryRow> Args::category_rows(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_array()) fail(key, "invalid type: " + describe_unexpected(v) + ", expected a sequence");
    std::vector<CategoryRow> rows;
    rows.reserve(v.size());
    for (const auto& item : v) {
        try {
            rows.push_back(decode_category_row(item));
        } catch (const DecodeError& e) {
            fail(key, e.what());
        }
    }
    return rows;
}

std::vector<KeywordRow> Args::keyword_rows(std::string_view key) const {
    const auto& v = required(key);
    if (!v.is_array()) fail(key, "invalid type: " + describe_unexpected(v) + ", expected a sequence");
    std::vector<KeywordRow> rows;
    rows.reserve(v.size());
    for (const auto& item : v) {
        try {
            rows.push_back(decode_keyword_row(item));
        } catch (const DecodeError& e) {
            fail(key, e.what());
        }
    }
    return rows;
}

#undef ORRELY_DECODE

}  // namespace orrely::commands
