#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace orrely::platform {

class RunLoop;

// Something a run loop waits on: work is signalled from any thread and runs on the thread that
// turns the loop the source was added to. An invalidated source drops its pending work and never
// fires again.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
  public:
    // Queues `work`; wakes the run loop the source is in, if any. Ignored once invalidated.
    void signal(std::function<void()> work);
    // Removes the source from its run loop and drops what it still holds.
    void invalidate();
    bool is_valid() const;

  private:
    friend class RunLoop;
    std::optional<std::function<void()>> take();
    bool has_work() const;

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> pending_;
    bool valid_ = true;
    std::weak_ptr<RunLoop> loop_;
};

// A per-thread run loop that runs for a time-out, can be stopped from its callbacks or from any
// thread, and answers why a run ended. It has a single (default) mode.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
  public:
    enum class RunResult { Finished, Stopped, TimedOut, HandledSource };

    // The calling thread's run loop, made on first use and kept for the thread's life.
    static std::shared_ptr<RunLoop> current();

    void add_source(const std::shared_ptr<RunLoopSource>& source);
    bool contains(const std::shared_ptr<RunLoopSource>& source) const;

    // Runs the work of its sources for at most `timeout` (checked between two pieces of work, so a
    // run ends at the latest when the piece running at the deadline returns). Finished at once when
    // it has no source; Stopped after stop(); HandledSource after one piece of work when asked to
    // return then.
    RunResult run_in_mode(std::chrono::nanoseconds timeout, bool return_after_source_handled);

    // Ends the current run (or the next one, when none is in progress).
    void stop();

  private:
    friend class RunLoopSource;
    void wake();
    void remove(const RunLoopSource* source);
    std::shared_ptr<RunLoopSource> source_with_work() const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<RunLoopSource>> sources_;
    bool stop_requested_ = false;
};

}  // namespace orrely::platform
