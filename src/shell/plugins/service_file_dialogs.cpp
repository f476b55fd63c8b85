#include "shell/plugins/service_file_dialogs.hpp"

#include <future>

#include "common/errors.hpp"
#include "shell/main_thread.hpp"

namespace orrely::shell::plugins {
namespace {

void refuse_main_thread() {
    if (on_main_thread()) throw Error("a blocking file dialog cannot be awaited on the main thread");
}

}  // namespace

std::optional<std::filesystem::path> ServiceFileDialogs::open_file() {
    refuse_main_thread();
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto future = answer->get_future();
    post_to_main([dialogs = dialogs_, answer] {
        dialogs->open(FileDialogOptions{}, [answer](std::optional<std::vector<std::string>> paths) {
            answer->set_value(paths ? std::optional<std::filesystem::path>(paths->front()) : std::nullopt);
        });
    });
    return future.get();
}

std::optional<std::filesystem::path> ServiceFileDialogs::save_file() {
    refuse_main_thread();
    auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    auto future = answer->get_future();
    post_to_main([dialogs = dialogs_, answer] {
        dialogs->save(FileDialogOptions{}, [answer](std::optional<std::string> path) {
            answer->set_value(path ? std::optional<std::filesystem::path>(*path) : std::nullopt);
        });
    });
    return future.get();
}

}  // namespace orrely::shell::plugins
