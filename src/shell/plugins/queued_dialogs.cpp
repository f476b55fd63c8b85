#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/plugins/dialog_service.hpp"

namespace orrely::shell::plugins {

QueuedDialogService::QueuedDialogService(std::filesystem::path queue_file)
    : queue_file_(std::move(queue_file)) {}

std::optional<std::string> QueuedDialogService::next_answer() {
    std::lock_guard lock(mutex_);
    if (queue_file_.empty()) return std::nullopt;
    std::string text;
    {
        std::ifstream in(queue_file_, std::ios::binary);
        if (!in) return std::nullopt;
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (text.empty()) return std::nullopt;
    auto end = text.find('\n');
    std::string line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The rest goes back, so a test may keep appending answers while the application runs.
    std::string rest = end == std::string::npos ? std::string() : text.substr(end + 1);
    std::ofstream(queue_file_, std::ios::binary | std::ios::trunc) << rest;
    return line;
}

void QueuedDialogService::open(const FileDialogOptions&, PathsCallback done) {
    auto answer = next_answer();
    if (!answer || answer->empty() || *answer == "cancel") return done(std::nullopt);
    done(std::vector<std::string>{*answer});
}

void QueuedDialogService::save(const FileDialogOptions&, PathCallback done) {
    auto answer = next_answer();
    if (!answer || answer->empty() || *answer == "cancel") return done(std::nullopt);
    done(*answer);
}

void QueuedDialogService::message(const MessageOptions&, std::function<void()> done) {
    done();
}

void QueuedDialogService::ask(const MessageOptions&, bool, AnswerCallback done) {
    auto answer = next_answer();
    done(answer && (*answer == "yes" || *answer == "ok" || *answer == "true"));
}

std::shared_ptr<DialogService> make_dialog_service(std::function<GtkWindow*()> parent) {
#ifdef ORRELY_TEST_AUTOMATION
    (void)parent;
    const char* queue = std::getenv("ORRELY_TEST_DIALOG_QUEUE");
    return std::make_shared<QueuedDialogService>(queue ? queue : "");
#else
    return make_gtk_dialog_service(std::move(parent));
#endif
}

}  // namespace orrely::shell::plugins
