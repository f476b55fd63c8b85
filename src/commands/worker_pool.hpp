#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace orrely::commands {

// A fixed set of worker threads taking tasks in FIFO order. submit() never blocks; each task runs
// under the panic wrapper, so a panicking task ends alone and its worker goes on. Destroying the
// pool lets the queued tasks finish and waits for every worker to end.
class WorkerPool {
  public:
    explicit WorkerPool(std::size_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The future becomes ready when the task has run (or panicked).
    std::future<void> submit(std::function<void()> task);

    std::size_t size() const { return workers_; }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;
        std::deque<std::packaged_task<void()>> queue;
        bool stopping = false;
        std::size_t running = 0;
    };
    static void work(const std::shared_ptr<Shared>& shared);

    std::size_t workers_;
    std::shared_ptr<Shared> shared_;
};

// Worker count for command tasks: the processors the system reports, at least 2 so that one
// command waiting on a dialog or a lock never stalls every other call.
std::size_t default_command_workers();

}  // namespace orrely::commands
