#include "common/panic.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

namespace orrely {
namespace {

std::shared_mutex g_hook_mutex;
PanicHook g_hook;  // empty: default report
thread_local int t_panicking = 0;

void default_report(const PanicInfo& info) {
    std::string text = "thread panicked at " + info.file + ":" + std::to_string(info.line) + ":" +
                       std::to_string(info.column) + ":";
    if (info.message) text += "\n" + *info.message;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void run_hook(const PanicInfo& info) {
    PanicHook hook;
    {
        std::shared_lock lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) {
        try {
            hook(info);
        } catch (...) {
            // A failing hook must not turn one panic into a crash of the process.
        }
    } else {
        default_report(info);
    }
}

}  // namespace

std::string panic_text(const PanicInfo& info) {
    std::string text = "panicked at " + info.file + ":" + std::to_string(info.line) + ":" +
                       std::to_string(info.column) + ":";
    if (info.message) {
        text += "\n";
        text += *info.message;
    }
    return text;
}

void set_panic_hook(PanicHook hook) {
    std::unique_lock lock(g_hook_mutex);
    g_hook = std::move(hook);
}

void panic_with(PanicInfo info) {
    ++t_panicking;
    run_hook(info);
    throw PanicException(std::move(info));
}

void panic(std::string_view message, std::source_location where) {
    panic_with(PanicInfo{where.file_name(), static_cast<std::uint32_t>(where.line()),
                         static_cast<std::uint32_t>(where.column()), std::string(message)});
}

void panic_no_message(std::source_location where) {
    panic_with(PanicInfo{where.file_name(), static_cast<std::uint32_t>(where.line()),
                         static_cast<std::uint32_t>(where.column()), std::nullopt});
}

bool thread_is_panicking() { return t_panicking > 0; }

bool catch_panic(const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const PanicException&) {
        if (t_panicking > 0) --t_panicking;
        return false;
    } catch (const std::exception& e) {
        // An error nobody handled is a bug of the thread: report it like a panic.
        PanicInfo info{__FILE__, static_cast<std::uint32_t>(__LINE__), 1, std::string(e.what())};
        run_hook(info);
        return false;
    } catch (...) {
        PanicInfo info{__FILE__, static_cast<std::uint32_t>(__LINE__), 1, std::string("unknown exception")};
        run_hook(info);
        return false;
    }
}

void spawn_thread(std::function<void()> body) {
    try {
        std::thread([body = std::move(body)] { catch_panic(body); }).detach();
    } catch (const std::system_error& e) {
        panic(std::string("failed to spawn thread: ") + e.what());
    }
}

}  // namespace orrely
