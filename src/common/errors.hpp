#pragma once
#include <stdexcept>
#include <string>

namespace orrely {

// Base of every error the system reports as a value: the text is exactly what a user or a log sees.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& text) : std::runtime_error(text), text_(text) {}
    explicit Error(const char* text) : Error(std::string(text)) {}
    // The whole text: what() ends at the first NUL byte, which a name or address from outside
    // may hold.
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// One type per source, so callers can tell them apart where it matters.
class IoError : public Error {
public:
    using Error::Error;
};
class JsonError : public Error {
public:
    using Error::Error;
};
class StoreError : public Error {
public:
    using Error::Error;
};
class NetworkError : public Error {
public:
    using Error::Error;
};

}  // namespace orrely
