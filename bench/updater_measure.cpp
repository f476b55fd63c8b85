// The self-updater's install measured against a loopback HTTPS server and packages signed with a key
// made for the run: what stands at the executable's path afterwards, what an interrupted install
// leaves, and the peak memory of concurrent install requests. Prints one line per case.
//
// Usage: updater_measure [package MiB for the concurrent case, default 700] [chunked: served without
// its length]
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "shell/plugins/executable_install.hpp"
#include "shell/plugins/update_error.hpp"
#include "shell/plugins/updater.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"

namespace fs = std::filesystem;
using namespace orrely;
using namespace orrely::shell::plugins;

namespace {

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

int run_status(const fs::path& path) {
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp) != 0) return 126;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

std::string mode_text(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    char text[64];
    std::snprintf(text, sizeof text, "%04o uid %u", static_cast<unsigned>(st.st_mode & 07777), st.st_uid);
    return text;
}

std::size_t left_overs(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().find(".update-") != std::string::npos) ++n;
    return n;
}

// A server in a child process of its own, so that its copies of the package do not count in this
// process's memory. It makes the package itself and reports the port and the signature.
struct ServerProcess {
    pid_t pid = -1;
    std::string feed_url;
    std::string cert;

    ServerProcess(const fs::path& dir, const test::SigningKey& key, std::size_t package_bytes, bool chunked) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        pid = ::fork();
        if (pid == 0) {
            ::close(out[0]);
            std::string package(package_bytes, '\0');
            std::mt19937_64 random(7);
            for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
                auto v = random();
                std::memcpy(package.data() + i, &v, 8);
            }
            std::memcpy(package.data(),
                        "\x7f"
                        "ELF",
                        4);
            test::FeedServer server(dir);
            server.set_package(package, chunked);
            nlohmann::json feed{{"version", "0.17.27"},
                                {"url", server.url("/orrely-0.17.27")},
                                {"signature", key.signature_for(package)}};
            server.set_feed(feed.dump());
            std::string line = server.url("/latest.json") + "\n";
            (void)!::write(out[1], line.data(), line.size());
            ::close(out[1]);
            for (;;) ::pause();
        }
        ::close(out[1]);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.find('\n') != std::string::npos) break;
        }
        ::close(out[0]);
        feed_url = text.substr(0, text.find('\n'));
        cert = (dir / "cert.pem").string();
    }
    ~ServerProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

struct Harness {
    test::TempDir dir;
    test::SigningKey key;
    std::unique_ptr<test::FeedServer> server = std::make_unique<test::FeedServer>(dir.path());

    void offer(const std::string& version, const std::string& package) {
        server->set_package(package);
        nlohmann::json feed{{"version", version},
                            {"url", server->url("/orrely-0.17.27")},
                            {"signature", key.signature_for(package)}};
        server->set_feed(feed.dump());
    }
    Updater updater(const fs::path& executable, const std::string& current = "0.17.26") {
        UpdaterEnvironment env;
        env.http.ca_file = server->ca_file();
        env.executable = executable;
        env.current_version = current;
        return Updater({server->url("/latest.json"), key.configured_public_key()}, env);
    }
    // The install's answer: "success" or the error text.
    std::string install(Updater& updater) {
        try {
            auto answer = updater.check();
            if (answer.is_null()) return "no update offered";
            updater.download_and_install(answer["rid"].get<std::uint32_t>());
            return "success";
        } catch (const std::exception& e) {
            return std::string("refused: ") + e.what();
        }
    }
};

void symbolic_link_rows(Harness& h) {
    const std::string new_build = slurp("/usr/bin/true"), old_build = slurp("/usr/bin/false");
    for (mode_t mode : {0644, 0755}) {
        test::TempDir dir;
        fs::create_directories(dir.path() / "lib");
        put(dir.path() / "lib/orrely", old_build);
        ::chmod((dir.path() / "lib/orrely").c_str(), mode);
        fs::create_symlink("lib/orrely", dir.path() / "orrely");
        h.offer("0.17.27", new_build);
        auto updater = h.updater(dir.path() / "orrely");
        std::string answer = h.install(updater);
        std::printf("link to a %04o file: install %s; path is a link: %s; next start exits %d\n",
                    static_cast<unsigned>(mode), answer.c_str(),
                    fs::is_symlink(dir.path() / "orrely") ? "yes" : "no", run_status(dir.path() / "orrely"));
    }
}

void set_id_rows(Harness& h) {
    const std::string new_build = slurp("/usr/bin/true"), old_build = slurp("/usr/bin/false");
    for (mode_t mode : {04755, 02755}) {
        test::TempDir dir;
        auto exe = dir.path() / "orrely";
        put(exe, old_build);
        if (::chown(exe.c_str(), 65534, 65534) != 0) std::perror("chown");
        ::chmod(exe.c_str(), mode);
        std::string before = mode_text(exe);
        h.offer("0.17.27", new_build);
        auto updater = h.updater(exe);
        std::string answer = h.install(updater);
        std::printf("%s file: install %s; afterwards %s; next start exits %d\n", before.c_str(),
                    answer.c_str(), mode_text(exe).c_str(), run_status(exe));
    }
}

void interrupted_rows(Harness& h) {
    // A 3.8 MB package written by an install in a process of its own, killed at once when its
    // temporary file appears (while it writes or flushes).
    std::string package(3800 * 1000, 'p');
    std::memcpy(package.data(),
                "\x7f"
                "ELF",
                4);
    test::TempDir dir;
    auto exe = dir.path() / "orrely";
    put(exe, slurp("/usr/bin/false"));
    ::chmod(exe.c_str(), 0755);
    int kills = 5;
    for (int i = 0; i < kills; ++i) {
        std::size_t before = left_overs(dir.path());
        pid_t pid = ::fork();
        if (pid == 0) {
            try {
                replace_executable(exe,
                                   {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()},
                                   [](std::span<const std::uint8_t>) {});
            } catch (...) {
            }
            ::_exit(0);
        }
        while (left_overs(dir.path()) == before) std::this_thread::yield();
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::printf("killed while writing, %d times: %zu temporary files left\n", kills, left_overs(dir.path()));
    { auto start = h.updater(exe); }
    std::printf("  after the next start: %zu left\n", left_overs(dir.path()));
}

void concurrent_rows(std::size_t mib, bool chunked) {
    test::TempDir dir;
    test::SigningKey key;
    ServerProcess server(dir.path(), key, mib * 1024 * 1024, chunked);
    auto exe = dir.path() / "orrely";
    put(exe,
        "\x7f"
        "ELF old");
    ::chmod(exe.c_str(), 0755);
    UpdaterEnvironment env;
    env.http.ca_file = server.cert;
    env.executable = exe;
    env.current_version = "0.17.26";
    Updater updater({server.feed_url, key.configured_public_key()}, env);
    auto rid = updater.check()["rid"].get<std::uint32_t>();
    long before = status_kib("VmHWM:");
    std::vector<std::string> answers(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            try {
                updater.download_and_install(rid);
                answers[i] = "success";
            } catch (const std::exception& e) {
                answers[i] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    long peak = status_kib("VmHWM:");
    std::printf(
        "4 installs of one %zu MiB update at once%s: peak resident %ld MiB (%ld MiB before); answers:\n", mib,
        chunked ? " (served without its length)" : "", peak / 1024, before / 1024);
    for (const auto& a : answers) std::printf("  - %s\n", a.c_str());
}

void older_release_row(Harness& h) {
    const std::string older = std::string(
                                  "\x7f"
                                  "ELF",
                                  4) +
                              "release 0.18.0";
    test::TempDir dir;
    auto exe = dir.path() / "orrely";
    put(exe, std::string("\x7f"
                         "ELF",
                         4) +
                 "release 0.18.5");
    ::chmod(exe.c_str(), 0755);
    h.offer("0.19.0", older);
    auto updater = h.updater(exe, "0.18.5");
    std::string answer = h.install(updater);
    auto next = h.updater(exe, "0.18.0");
    auto offered = next.check();
    std::printf(
        "feed names 0.19.0, serves 0.18.0's signed package: install %s; the executable is %s; "
        "the next start (0.18.0) is offered %s\n",
        answer.c_str(), slurp(exe) == older ? "0.18.0" : "other",
        offered.is_null() ? "nothing" : offered["version"].get<std::string>().c_str());
}

// What the tidying costs a start: one read of the executable's directory (here /usr/bin, where an
// installed Orrely lives), which holds no left-over to remove.
void start_tidy_row() {
    const fs::path executable = "/usr/bin/true";
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(executable.parent_path())) ++entries;
    constexpr int runs = 200;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) remove_interrupted_installs(executable);
    auto each = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin) / runs;
    std::printf("start-up tidying of %s (%zu entries): %.0f us each (mean of %d)\n",
                executable.parent_path().c_str(), entries, each.count(), runs);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 700;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // First, before this process holds anything large.
    concurrent_rows(mib, argc > 2 && std::string(argv[2]) == "chunked");
    Harness h;
    symbolic_link_rows(h);
    interrupted_rows(h);
    set_id_rows(h);
    older_release_row(h);
    start_tidy_row();
}
