#pragma once
// A temporary directory for a benchmark's database files, removed with everything in it.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/errors.hpp"

namespace orrely::bench {

class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orrely-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw IoError("cannot create a temporary directory");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace orrely::bench
