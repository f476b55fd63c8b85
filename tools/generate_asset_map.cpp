// Build-time generator: embeds every file under a directory as the compressed asset map.
// Usage: generate_asset_map <input dir> <output .cpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "asset_map_builder.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: generate_asset_map <input dir> <output .cpp>\n";
        return 2;
    }
    try {
        fs::path root = argv[1];
        std::vector<orrely::tools::SourceFile> files;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files.push_back({"/" + fs::relative(e.path(), root).generic_string(), bytes.str()});
        }
        // A fixed order keeps the output the same from one build to the next.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        auto map = orrely::tools::build_asset_map(files);
        std::string source = orrely::tools::emit_asset_map_source(map);
        fs::path out = argv[2];
        fs::path tmp = out;
        tmp += ".tmp";
        {
            std::ofstream o(tmp, std::ios::binary);
            o << source;
            if (!o) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, out);
        std::size_t stored = 0;
        for (const auto& b : map.blobs) stored += b.size();
        std::cout << "asset map: " << files.size() << " files, " << map.blobs.size() << " stored, " << stored
                  << " compressed bytes\n";
    } catch (const std::exception& e) {
        std::cerr << "generate_asset_map: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
