#include "exchange/http_client.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

#include "exchange/formats.hpp"
#include "loopback_server.hpp"

using namespace orrely;
using namespace orrely::exchange;

namespace {

// `count` zero bytes, gzip-compressed: a few hundred KB that inflate to hundreds of MB.
std::string gzip_of_zeros(std::size_t count) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string in(1 << 20, '\0'), out;
    char buffer[1 << 16];
    std::size_t left = count;
    int flush = Z_NO_FLUSH;
    do {
        if (z.avail_in == 0 && flush != Z_FINISH) {
            std::size_t n = std::min(left, in.size());
            left -= n;
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = static_cast<uInt>(n);
            if (left == 0) flush = Z_FINISH;
        }
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        deflate(&z, flush);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (!(flush == Z_FINISH && z.avail_out != 0));
    deflateEnd(&z);
    return out;
}

struct ChildOutcome {
    bool failed_cleanly = false;
    long peak_kib = 0;
};

// Runs `request` in a child process, so its peak resident size is its own.
ChildOutcome in_child(const std::function<void()>& request) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        ChildOutcome outcome;
        try {
            request();
        } catch (const NetworkError& e) {
            outcome.failed_cleanly = std::string(e.what()).find("longer than") != std::string::npos;
        } catch (...) {
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        outcome.peak_kib = usage.ru_maxrss;
        (void)!write(fds[1], &outcome, sizeof outcome);
        _exit(0);
    }
    close(fds[1]);
    ChildOutcome outcome;
    EXPECT_EQ(read(fds[0], &outcome, sizeof outcome), static_cast<ssize_t>(sizeof outcome));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return outcome;
}

}  // namespace

TEST(HttpClient, OversizedAnswersFailWithBoundedMemory) {
    LoopbackServer server;
    const std::string bomb = gzip_of_zeros(400u << 20);
    server.handle_with("/keywords.json", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "application/json");
    });
    server.handle_with("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            static const std::string chunk(1 << 16, ' ');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    server.answer("/data/collect", {200, std::string(kSmallAnswerLimit + 1, 'x')});

    struct Case {
        const char* what;
        std::function<void()> request;
    } cases[] = {
        {"gzip bomb as the keyword list", [&] { HttpClient c; fetch_keyword_list(c, server.base()); }},
        {"endless answer", [&] { HttpClient c; c.get(server.base() + "endless", kKeywordListAnswerLimit); }},
        {"long answer to an upload",
         [&] { HttpClient c; upload_usage_rows(c, server.base(), "[]"); }},
    };
    for (const auto& c : cases) {
        ChildOutcome outcome = in_child(c.request);
        EXPECT_TRUE(outcome.failed_cleanly) << c.what;
        EXPECT_LT(outcome.peak_kib, 200 * 1024) << c.what;
    }
}

TEST(HttpClient, AnAnswerWithinItsLimitIsRead) {
    LoopbackServer server;
    server.answer("/keywords.json", {200, "{}"});
    HttpClient client;
    EXPECT_TRUE(fetch_keyword_list(client, server.base()).empty());
}

TEST(HttpClient, OnlyHttpsOrLoopbackLeavesTheMachine) {
    struct Case {
        const char* base;
        bool allowed;
    } cases[] = {
        {"https://api.example.org/", true},
        {"HTTPS://api.example.org", true},
        {"http://api.example.org/", false},
        {"http://127.0.0.1:8080/", true},
        {"http://127.1.2.3/", true},
        {"http://localhost:9000/", true},
        {"http://[::1]:9000/", true},
        {"http://127.evil.example/", false},
        {"http://128.0.0.1/", false},
        {"ftp://api.example.org/", false},
        {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_allowed_api_base(c.base), c.allowed) << c.base;
}
