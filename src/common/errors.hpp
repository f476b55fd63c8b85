#pragma once
#include <stdexcept>
#include <string>

namespace orrely {

// Base of every error the system reports as a value: the text is exactly what a user or a log sees.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
