#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace orrely::shell::plugins {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialogOptions {
    std::optional<std::string> title;
    std::optional<std::string> default_path;  // a directory to start in, or a suggested file
    bool directory = false;
    bool multiple = false;
    std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

struct MessageOptions {
    std::string message;
    std::optional<std::string> title;
    MessageKind kind = MessageKind::Info;
    std::optional<std::string> ok_label;
    std::optional<std::string> cancel_label;
};

// Reads the page's {options: {...}} of "open"/"save" and {message, title, kind, okLabel,
// cancelLabel} of the message boxes. Throw orrely::Error with an "invalid args" text.
FileDialogOptions parse_file_dialog_options(const nlohmann::json& args, const std::string& command);
MessageOptions parse_message_options(const nlohmann::json& args, const std::string& command);

// Native dialogs, shown without blocking: every method is called on the main thread and hands the
// user's answer to its callback later, on the main thread. An implementation calls each callback once.
class DialogService {
  public:
    using PathsCallback = std::function<void(std::optional<std::vector<std::string>>)>;  // nullopt: cancelled
    using PathCallback = std::function<void(std::optional<std::string>)>;
    using AnswerCallback = std::function<void(bool)>;

    virtual ~DialogService() = default;
    virtual void open(const FileDialogOptions& options, PathsCallback done) = 0;
    virtual void save(const FileDialogOptions& options, PathCallback done) = 0;
    virtual void message(const MessageOptions& options, std::function<void()> done) = 0;
    // Yes/No buttons for ask, OK/Cancel for confirm (unless labels are given); true for yes/OK.
    virtual void ask(const MessageOptions& options, bool ok_cancel, AnswerCallback done) = 0;
};

// GTK's native file chooser and message dialogs, kept above the window that `parent` returns.
std::shared_ptr<DialogService> make_gtk_dialog_service(std::function<GtkWindow*()> parent = {});

// For automated tests of the whole application, where nobody can click a native dialog: answers from
// the file named by ORRELY_TEST_DIALOG_QUEUE, one answer per line, taking the first line each time.
// "open"/"save" take a path, or "cancel"; "ask"/"confirm" are true for "yes", "ok" or "true";
// "message" takes nothing. An empty or missing queue cancels.
class QueuedDialogService : public DialogService {
  public:
    explicit QueuedDialogService(std::filesystem::path queue_file);
    void open(const FileDialogOptions& options, PathsCallback done) override;
    void save(const FileDialogOptions& options, PathCallback done) override;
    void message(const MessageOptions& options, std::function<void()> done) override;
    void ask(const MessageOptions& options, bool ok_cancel, AnswerCallback done) override;

    // Removes and answers the first line; nullopt when the queue is empty or missing.
    std::optional<std::string> next_answer();

  private:
    std::filesystem::path queue_file_;
    std::mutex mutex_;
};

// The build's dialog service: the queue in test-automation builds, GTK otherwise.
std::shared_ptr<DialogService> make_dialog_service(std::function<GtkWindow*()> parent = {});

}  // namespace orrely::shell::plugins
