#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/rows.hpp"
#include "common/errors.hpp"
#include "common/time.hpp"

namespace orrely::commands {

// A call's argument that could not be decoded. The text is the page's error value:
// "invalid args `<key>` for command `<command>`: <reason>".
class ArgumentError : public Error {
  public:
    using Error::Error;
};

// Reads a call's arguments by key, one at a time and in the order the command declares them, so
// the first bad argument is the one reported. Keys the command does not ask for are ignored; an
// argument object that is not an object counts as an empty one.
class Args {
  public:
    Args(std::string_view command, const nlohmann::json& args);

    std::int64_t i64(std::string_view key) const;
    std::optional<std::int64_t> opt_i64(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> opt_bool(std::string_view key) const;
    std::string text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    // RFC 3339 text with any offset, as a UTC instant.
    Instant date_time(std::string_view key) const;
    std::vector<CategoryRow> category_rows(std::string_view key) const;
    std::vector<KeywordRow> keyword_rows(std::string_view key) const;

    // Fails the call for `key` with the given reason.
    [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  private:
    const nlohmann::json& required(std::string_view key) const;
    const nlohmann::json* optional(std::string_view key) const;

    std::string command_;
    const nlohmann::json& args_;
};

// The decoders behind Args, usable on their own: each throws a DecodeError with the reason.
class DecodeError : public Error {
  public:
    using Error::Error;
};
std::int64_t decode_i64(const nlohmann::json& v);
bool decode_bool(const nlohmann::json& v);
std::string decode_string(const nlohmann::json& v);
std::optional<bool> decode_opt_bool(const nlohmann::json& v);
CategoryRow decode_category_row(const nlohmann::json& v);
KeywordRow decode_keyword_row(const nlohmann::json& v);
// How a JSON value is named in a type mismatch: `string "x"`, `integer `5``, `null`, ...
std::string describe_unexpected(const nlohmann::json& v);

}  // namespace orrely::commands
