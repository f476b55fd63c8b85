#include "app/startup.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <iostream>

#include "app/events.hpp"
#include "app/setup.hpp"
#include "common/panic.hpp"
#include "state/app_state.hpp"

namespace orrely::app {
namespace {

void append_causes(const std::exception& error, std::string& out, int depth) {
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& cause) {
        out += depth == 0 ? "\n\nCaused by:" : "";
        out += "\n    " + std::to_string(depth) + ": " + cause.what();
        append_causes(cause, out, depth + 1);
    } catch (...) {
    }
}

int default_build_and_run(shell::Builder& builder, shell::Context context) {
    std::shared_ptr<shell::Shell> shell = builder.build(std::move(context));
    return shell->run(handle_run_event);
}

}  // namespace

std::string error_report(const std::exception& error) {
    std::string out = error.what();
    append_causes(error, out, 0);
    return out;
}

bool is_process_main_thread() {
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

int run_main(const Startup& startup) {
    try {
        if (startup.catch_exit_signals) startup.catch_exit_signals();
        // 1. The embedded migrations.
        Migrations migrations = startup.load_migrations();
        // 2. Everything after this talks to GTK and the capture, which belong to the main thread.
        if (!is_process_main_thread()) panic("main must run on the process's main thread");
        // One tracker per user's data: a second launch shows the running window and ends.
        if (auto other = startup.claim_instance()) return *other;
        // Before the capture says what it watches and before GTK gives up with its own words: a
        // start without a display server fails as other failed starts do, with one line.
        if (startup.unreachable_display) {
            if (auto tried = startup.unreachable_display()) {
                std::cerr << "orrely: no display server can be reached: " << *tried << std::endl;
                return shell::kPanicExitStatus;
            }
        }
        // 3. Window capture (its observer thread starts here).
        startup.start_capture();
        // 4.-6. Builder, first plugins, the command handler.
        shell::Builder builder;
        startup.serve_instance(builder.handle());
        startup.register_first(builder);
        builder.invoke_handler(startup.commands());
        // 7. The managed state: in-memory database, empty matchers.
        builder.manage<AppState>(std::make_shared<AppState>());
        // 8.-9. Hooks: setup takes the migration list with it.
        builder.setup([migrations = std::move(migrations)](shell::Shell& shell) mutable {
            try {
                setup_app(shell, std::move(migrations));
            } catch (...) {
                // Its message waits for a click; a logout must not wait for it.
                end_failed_start_on_exit_signals();
                throw;
            }
        });
        builder.on_window_event(handle_window_event);
        // 10. The second group of plugins.
        startup.register_second(builder);
        // The shell's built-in modules, beside the plugins.
        startup.register_modules(builder);
        // 11.-12. Build and run.
        shell::Context context = startup.context ? startup.context() : shell::Context{};
        auto run = startup.build_and_run ? startup.build_and_run : default_build_and_run;
        return run(builder, std::move(context));
    } catch (const PanicException&) {
        throw;
    } catch (const std::exception& e) {
        std::cerr << "Error: " << error_report(e) << "\n";
        return 1;
    }
}

}  // namespace orrely::app
