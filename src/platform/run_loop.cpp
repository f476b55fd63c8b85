#include "platform/run_loop.hpp"

#include <algorithm>

namespace orrely::platform {

void RunLoopSource::signal(std::function<void()> work) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        pending_.push_back(std::move(work));
        loop = loop_.lock();
    }
    // Pushed before the loop's lock is taken: a run that checks for work under that lock either
    // sees this item or is already waiting when the wake-up comes.
    if (loop) loop->wake();
}

void RunLoopSource::invalidate() {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard lock(mutex_);
        if (!valid_) return;
        valid_ = false;
        pending_.clear();
        loop = loop_.lock();
        loop_.reset();
    }
    if (loop) loop->remove(this);
}

bool RunLoopSource::is_valid() const {
    std::lock_guard lock(mutex_);
    return valid_;
}

std::optional<std::function<void()>> RunLoopSource::take() {
    std::lock_guard lock(mutex_);
    if (!valid_ || pending_.empty()) return std::nullopt;
    auto work = std::move(pending_.front());
    pending_.pop_front();
    return work;
}

bool RunLoopSource::has_work() const {
    std::lock_guard lock(mutex_);
    return valid_ && !pending_.empty();
}

std::shared_ptr<RunLoop> RunLoop::current() {
    thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

void RunLoop::add_source(const std::shared_ptr<RunLoopSource>& source) {
    {
        std::lock_guard source_lock(source->mutex_);
        if (!source->valid_) return;
        source->loop_ = weak_from_this();
    }
    std::lock_guard lock(mutex_);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
    cv_.notify_all();
}

bool RunLoop::contains(const std::shared_ptr<RunLoopSource>& source) const {
    std::lock_guard lock(mutex_);
    return std::find(sources_.begin(), sources_.end(), source) != sources_.end();
}

void RunLoop::remove(const RunLoopSource* source) {
    std::lock_guard lock(mutex_);
    std::erase_if(sources_, [&](const auto& s) { return s.get() == source; });
    cv_.notify_all();
}

void RunLoop::wake() {
    std::lock_guard lock(mutex_);
    cv_.notify_all();
}

void RunLoop::stop() {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
    cv_.notify_all();
}

std::shared_ptr<RunLoopSource> RunLoop::source_with_work() const {
    for (const auto& s : sources_)
        if (s->has_work()) return s;
    return nullptr;
}

RunLoop::RunResult RunLoop::run_in_mode(std::chrono::nanoseconds timeout, bool return_after_source_handled) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_requested_) {
            stop_requested_ = false;
            return RunResult::Stopped;
        }
        if (sources_.empty()) return RunResult::Finished;
        if (auto source = source_with_work()) {
            lock.unlock();
            if (auto work = source->take()) (*work)();
            lock.lock();
            if (return_after_source_handled) return RunResult::HandledSource;
            // A steady stream of work must not keep the run going past its time: whoever waits
            // for the run to end (the observer thread's queued pairs) would wait behind it. A stop
            // asked for by that work still counts as a stop.
            if (!stop_requested_ && std::chrono::steady_clock::now() >= deadline) return RunResult::TimedOut;
            continue;
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && !stop_requested_ &&
            !source_with_work())
            return RunResult::TimedOut;
    }
}

}  // namespace orrely::platform
