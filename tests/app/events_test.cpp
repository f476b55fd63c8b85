#include "app/events.hpp"

#include <gtest/gtest.h>

#include "common/panic.hpp"

namespace orrely::app {
namespace {

// A window and an emitter that write what happens to one shared log.
struct Log {
    std::vector<std::string> lines;
};

class FakeWindow : public shell::WindowControl {
  public:
    explicit FakeWindow(Log& log) : log_(log) {}
    std::string label() const override { return "main"; }
    void show() override { log_.lines.push_back("show"); }
    void hide() override { log_.lines.push_back("hide"); }
    void set_focus() override { log_.lines.push_back("focus"); }
    bool is_visible() override { return true; }
    void minimize() override { log_.lines.push_back("minimize"); }
    void toggle_maximize() override { log_.lines.push_back("maximize"); }
    void start_dragging() override { log_.lines.push_back("drag"); }

  private:
    Log& log_;
};

class FakeWindows : public shell::Windows {
  public:
    explicit FakeWindows(Log& log) : window(log) {}
    shell::WindowControl* get(const std::string& label) override {
        return label == "main" ? &window : nullptr;
    }
    FakeWindow window;
};

class FakeEmitter : public EventEmitter {
  public:
    explicit FakeEmitter(Log& log) : log_(log) {}
    void emit(const std::string& event, const nlohmann::json& payload) override {
        log_.lines.push_back("emit " + event + " " + payload.dump());
    }

  private:
    Log& log_;
};

TEST(RunEvents, EveryExitRequestIsRefused) {
    AppHandle app;
    for (std::optional<int> code : {std::optional<int>(), std::optional<int>(0), std::optional<int>(3)}) {
        shell::RunEvent event = shell::RunEvent::exit_requested(code);
        handle_run_event(app, event);
        EXPECT_TRUE(event.exit_prevented());
    }
    shell::RunEvent exit = shell::RunEvent::exit();
    handle_run_event(app, exit);
    EXPECT_FALSE(exit.exit_prevented());
}

TEST(WindowEvents, CloseHidesAndIsRefusedOtherEventsDoNothing) {
    Log log;
    FakeWindow window(log);
    shell::WindowEvent close(shell::WindowEvent::Kind::CloseRequested);
    handle_window_event(window, close);
    EXPECT_TRUE(close.close_prevented());
    EXPECT_EQ(log.lines, std::vector<std::string>{"hide"});
    for (auto kind : {shell::WindowEvent::Kind::Focused, shell::WindowEvent::Kind::Unfocused}) {
        shell::WindowEvent other(kind);
        handle_window_event(window, other);
        EXPECT_FALSE(other.close_prevented());
    }
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST(TrayEvents, ToggleEmitsThenShowsAndFocusesEveryTime) {
    Log log;
    AppHandle app;
    app.manage<shell::Windows>(std::make_shared<FakeWindows>(log));
    app.set_emitter(std::make_shared<FakeEmitter>(log));
    handle_tray_menu_event(app, "toggle");
    handle_tray_menu_event(app, "toggle");
    EXPECT_EQ(log.lines, (std::vector<std::string>{"emit updateData null", "show", "focus",
                                                   "emit updateData null", "show", "focus"}));
}

TEST(TrayEvents, OtherIdsChangeNothing) {
    Log log;
    AppHandle app;
    app.manage<shell::Windows>(std::make_shared<FakeWindows>(log));
    app.set_emitter(std::make_shared<FakeEmitter>(log));
    for (const char* id : {"", "Toggle", "QUIT", "quit ", "open"}) handle_tray_menu_event(app, id);
    EXPECT_TRUE(log.lines.empty());
}

TEST(TrayEvents, ToggleWithoutTheWindowStillEmitsThenPanics) {
    Log log;
    AppHandle app;
    app.set_emitter(std::make_shared<FakeEmitter>(log));
    std::optional<std::string> message;
    set_panic_hook([&](const PanicInfo& info) { message = info.message; });
    EXPECT_FALSE(catch_panic([&] { handle_tray_menu_event(app, "toggle"); }));
    set_panic_hook(nullptr);
    EXPECT_EQ(log.lines, std::vector<std::string>{"emit updateData null"});
    EXPECT_EQ(message, "the window \"main\" does not exist");
}

}  // namespace
}  // namespace orrely::app
