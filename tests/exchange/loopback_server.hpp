#pragma once
// A small HTTP server on 127.0.0.1 for the exchange tests: canned answers per path, every request
// recorded, optional stall to play a server that never answers.
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct RecordedRequest {
    std::string method, path, body, content_type;
};

class LoopbackServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
    };

    LoopbackServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackServer() {
        release_stall();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    void answer(const std::string& path, Answer a) {
        std::lock_guard lock(mutex_);
        answers_.emplace_back(path, std::move(a));
    }
    // A path answered by hand (streamed, compressed, ...) instead of a canned answer.
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void handle_with(const std::string& path, Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_.emplace_back(path, std::move(handler));
    }
    // Runs on the server thread after a request is recorded, before it is answered.
    void on_request(std::function<void(const RecordedRequest&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    void stall_everything() { stalled_ = true; }
    void release_stall() {
        {
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        cv_.notify_all();
    }
    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void handle(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        requests_.push_back({req.method, req.path, req.body, req.get_header_value("Content-Type")});
        cv_.wait(lock, [&] { return !stalled_.load(); });
        if (hook_) {
            auto hook = hook_;
            auto recorded = requests_.back();
            lock.unlock();
            hook(recorded);
            lock.lock();
        }
        for (auto& [path, handler] : handlers_) {
            if (path == req.path) {
                auto h = handler;
                lock.unlock();
                h(req, res);
                return;
            }
        }
        for (auto it = answers_.rbegin(); it != answers_.rend(); ++it) {
            if (it->first == req.path) {
                res.status = it->second.status;
                res.set_content(it->second.body, it->second.content_type.c_str());
                return;
            }
        }
        res.status = 404;
        res.set_content("<html><body>Not Found</body></html>", "text/html");
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stalled_{false};
    std::vector<std::pair<std::string, Answer>> answers_;
    std::vector<std::pair<std::string, Handler>> handlers_;
    std::function<void(const RecordedRequest&)> hook_;
    std::vector<RecordedRequest> requests_;
};
