#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/errors.hpp"
#include "common/panic.hpp"
#include "state/app_state.hpp"

namespace orrely::app {
namespace {

class NamedPlugin : public shell::Plugin {
  public:
    NamedPlugin(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
    std::string name() const override { return name_; }
    void invoke(const shell::InvokeContext&, const std::string&, const nlohmann::json&,
                shell::Responder r) override {
        r(true, nullptr);
    }

  private:
    std::string name_;
    std::vector<std::string>* log_;
};

// Start-up with every collaborator replaced by a recorder.
struct Recorder {
    std::vector<std::string> steps;
    std::vector<std::string> plugins_at_build;
    bool state_managed_at_build = false;

    Startup startup() {
        Startup s;
        s.load_migrations = [this] {
            steps.push_back("migrations");
            return Migrations();
        };
        // The one-instance step is left out here (it would lock the real data directory); its
        // own test records it.
        s.claim_instance = [] { return std::optional<int>(); };
        s.serve_instance = [](const AppHandle&) {};
        s.start_capture = [this] { steps.push_back("capture"); };
        s.register_first = [this](shell::Builder& b) {
            steps.push_back("plugins 1");
            for (const char* n : {"notification", "dialog", "process", "updater", "os", "shell"}) {
                b.plugin(std::make_unique<NamedPlugin>(n, &steps));
            }
        };
        s.register_second = [this](shell::Builder& b) {
            steps.push_back("plugins 2");
            for (const char* n : {"http", "shell", "store", "autostart"})
                b.plugin(std::make_unique<NamedPlugin>(n, &steps));
        };
        s.register_modules = [this](shell::Builder&) { steps.push_back("modules"); };
        s.commands = [this] {
            steps.push_back("commands");
            return shell::CommandHandler();
        };
        s.build_and_run = [this](shell::Builder& b, shell::Context) {
            steps.push_back("build");
            plugins_at_build = b.plugins().names();
            state_managed_at_build = b.handle().try_state<AppState>() != nullptr;
            return 0;
        };
        return s;
    }
};

TEST(RunMain, RunsTheStepsInOrderAndKeepsOneShellAccessPlugin) {
    Recorder r;
    EXPECT_EQ(run_main(r.startup()), 0);
    EXPECT_EQ(r.steps, (std::vector<std::string>{"migrations", "capture", "plugins 1", "commands",
                                                 "plugins 2", "modules", "build"}));
    EXPECT_EQ(r.plugins_at_build, (std::vector<std::string>{"notification", "dialog", "process", "updater",
                                                            "os", "http", "shell", "store", "autostart"}));
    EXPECT_TRUE(r.state_managed_at_build);
}

TEST(RunMain, UntilSetupTheStateIsAnEmptyMemoryDatabaseWithEmptyMatchers) {
    Recorder r;
    Startup s = r.startup();
    s.build_and_run = [](shell::Builder& b, shell::Context) {
        AppState& state = b.handle().app_state();
        auto db = state.db.lock();
        EXPECT_EQ(db->query_i64("SELECT count(*) FROM sqlite_schema"), 0);
        EXPECT_TRUE(state.title_matcher.read()->find_all("anything at all").empty());
        EXPECT_FALSE(state.data_collection_enabled.load());
        return 0;
    };
    EXPECT_EQ(run_main(s), 0);
}

TEST(RunMain, AMigrationLoadFailureEndsWithStatusOneBeforeAnythingElse) {
    Recorder r;
    Startup s = r.startup();
    s.load_migrations = []() -> Migrations { throw Error("migration 3 has no up.sql"); };
    testing::internal::CaptureStderr();
    int status = run_main(s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Error: migration 3 has no up.sql\n");
    EXPECT_TRUE(r.steps.empty());
}

TEST(RunMain, ABuildFailureIsReportedWithItsCauses) {
    Recorder r;
    Startup s = r.startup();
    s.build_and_run = [](shell::Builder&, shell::Context) -> int {
        try {
            throw Error("no display");
        } catch (...) {
            std::throw_with_nested(shell::ShellError("failed to initialize GTK"));
        }
    };
    testing::internal::CaptureStderr();
    int status = run_main(s);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Error: failed to initialize GTK\n\nCaused by:\n    0: no display\n");
}

TEST(RunMain, OffTheMainThreadItPanicsBeforeCaptureOrBuilder) {
    Recorder r;
    Startup s = r.startup();
    std::optional<std::string> message;
    set_panic_hook([&](const PanicInfo& info) { message = info.message; });
    bool finished = true;
    std::thread([&] { finished = catch_panic([&] { run_main(s); }); }).join();
    set_panic_hook(nullptr);
    EXPECT_FALSE(finished);
    EXPECT_EQ(message, "main must run on the process's main thread");
    EXPECT_EQ(r.steps, std::vector<std::string>{"migrations"});
}

TEST(RunMain, TheInstanceIsClaimedBeforeCaptureAndServedOnceTheBuilderExists) {
    // nullopt: the first launch; a status: a second launch beside a running instance (0) or beside
    // one whose start failed (1), which ends with it.
    for (std::optional<int> other : {std::optional<int>(), std::optional<int>(0), std::optional<int>(1)}) {
        const bool first = !other;
        Recorder r;
        Startup s = r.startup();
        s.claim_instance = [&] {
            r.steps.push_back("claim");
            return other;
        };
        s.serve_instance = [&](const AppHandle&) { r.steps.push_back("serve"); };
        EXPECT_EQ(run_main(s), other.value_or(0));
        if (first) {
            EXPECT_EQ(r.steps, (std::vector<std::string>{"migrations", "claim", "capture", "serve", "plugins 1",
                                                         "commands", "plugins 2", "modules", "build"}));
        } else {
            // A second launch starts nothing: no capture, no shell, no tracker.
            EXPECT_EQ(r.steps, (std::vector<std::string>{"migrations", "claim"}));
        }
    }
}

TEST(ErrorReport, ListsNestedCausesInOrder) {
    try {
        try {
            try {
                throw Error("disk full");
            } catch (...) {
                std::throw_with_nested(Error("cannot write"));
            }
        } catch (...) {
            std::throw_with_nested(Error("cannot save"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(error_report(e), "cannot save\n\nCaused by:\n    0: cannot write\n    1: disk full");
    }
    EXPECT_EQ(error_report(Error("plain")), "plain");
}

}  // namespace
}  // namespace orrely::app
