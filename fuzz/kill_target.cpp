// The kill suite's program.
//   kill_target run DIR    the real tracker thread stores scripted windows as fast as it can over
//                          DIR/.sqlite3 until the process is killed
//   kill_target check DIR  reopens the database through the application's open path and checks it;
//                          prints one line per problem and exits 1 when there is any
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "harness.hpp"
#include "state/app_state.hpp"

using namespace orrely;

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "run") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: kill_target run|check DIR\n");
        return 2;
    }
    ::setenv("TZ", "Europe/Berlin", 1);
    const std::filesystem::path dir = argv[2];
    try {
        AppHandle app = fuzz::open_app(dir);
        if (std::strcmp(argv[1], "run") == 0) {
            // A different walk through time on each run, so spans land on many days.
            auto clock = std::make_shared<fuzz::SteppingClock>(static_cast<std::uint64_t>(::getpid()));
            // Paced near the rate the tracker stores spans, so the queue stays short.
            fuzz::WindowFeeder feeder(app, clock, std::chrono::microseconds(100));
            std::fprintf(stdout, "running\n");
            std::fflush(stdout);
            for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
        }
        std::vector<std::string> problems;
        std::int64_t spans = 0;
        {
            auto db = app.app_state().db.lock();
            // Only the tracker wrote: nothing was deleted.
            problems = fuzz::check_database(*db, {.nothing_deleted = true});
            spans = db->query_i64("SELECT count(*) FROM triggers");
        }
        for (const auto& p : problems) std::printf("%s\n", p.c_str());
        std::printf("spans %lld, problems %zu\n", static_cast<long long>(spans), problems.size());
        return problems.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::printf("cannot open the database: %s\n", e.what());
        return 1;
    }
}
