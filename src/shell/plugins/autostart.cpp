#include "shell/plugins/autostart.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/errors.hpp"
#include "common/utf8.hpp"

namespace orrely::shell::plugins {
namespace {

std::filesystem::path config_home() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
        xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home && *home && std::filesystem::path(home).is_absolute()) {
        return std::filesystem::path(home) / ".config";
    }
    throw IoError("cannot find the user's configuration directory: neither XDG_CONFIG_HOME nor HOME is set");
}

// Names go into a key's value: line breaks would start new keys.
std::string single_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

}  // namespace

std::string quote_exec_argument(const std::string& argument) {
    bool needs_quotes = argument.empty();
    std::string inner;
    for (char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
            case '\\':
                // Escaped for the quoting rules, then the backslash escaped again for the string value.
                inner += "\\\\";
                inner += c == '\\' ? "\\\\" : std::string(1, c);
                needs_quotes = true;
                break;
            case '%':
                inner += "%%";
                break;
            case ' ':
            case '\t':
            case '\'':
            case '>':
            case '<':
            case '~':
            case '|':
            case '&':
            case ';':
            case '*':
            case '?':
            case '#':
            case '(':
            case ')':
                inner += c;
                needs_quotes = true;
                break;
            case '\n':
                inner += "\\n";
                needs_quotes = true;
                break;
            default:
                inner += c;
        }
    }
    return needs_quotes ? "\"" + inner + "\"" : inner;
}

std::string autostart_entry(const std::string& app_name, const std::filesystem::path& executable) {
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Version=1.0\n"
        << "Name=" << single_line(app_name) << "\n"
        << "Comment=" << single_line(app_name) << " startup script\n"
        << "Exec=" << quote_exec_argument(executable.string()) << "\n"
        << "StartupNotify=false\n"
        << "Terminal=false\n";
    return out.str();
}

Autostart::Autostart(std::string bundle_identifier, std::string app_name, std::filesystem::path executable)
    : bundle_identifier_(std::move(bundle_identifier)),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)) {}

std::filesystem::path Autostart::entry_path() const {
    return config_home() / "autostart" / (bundle_identifier_ + ".desktop");
}

void Autostart::enable() const {
    // A desktop entry is UTF-8 text with no way to write other bytes: a session would read a
    // mangled path and start nothing. Say so instead of writing an entry that cannot work.
    if (!is_valid_utf8(executable_.native()))
        throw IoError("cannot start at login: the program's path is not valid UTF-8: " +
                      utf8_lossy(executable_.native()));
    auto path = entry_path();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw IoError("cannot create " + path.parent_path().string() + ": " + ec.message());
    auto temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << autostart_entry(app_name_, executable_);
        out.flush();
        if (!out) {
            std::filesystem::remove(temp, ec);
            throw IoError("cannot write " + temp.string());
        }
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        throw IoError("cannot write " + path.string() + ": " + ec.message());
    }
}

void Autostart::disable() const {
    auto path = entry_path();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) throw IoError("cannot remove " + path.string() + ": " + ec.message());
}

bool Autostart::is_enabled() const {
    std::ifstream in(entry_path());
    if (!in) return false;
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[")) {
            in_main_group = line == "[Desktop Entry]";
        } else if (in_main_group && (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")) {
            return false;
        }
    }
    return true;
}

}  // namespace orrely::shell::plugins
