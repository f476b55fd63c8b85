#include "commands/worker_pool.hpp"

#include <algorithm>
#include <thread>

#include "common/panic.hpp"

namespace orrely::commands {

WorkerPool::WorkerPool(std::size_t workers)
    : workers_(std::max<std::size_t>(workers, 1)), shared_(std::make_shared<Shared>()) {
    shared_->running = workers_;
    for (std::size_t i = 0; i < workers_; ++i) {
        auto shared = shared_;
        spawn_thread([shared] { work(shared); });
    }
}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    shared_->ended.wait(lock, [&] { return shared_->running == 0; });
}

std::future<void> WorkerPool::submit(std::function<void()> task) {
    std::packaged_task<void()> packaged([task = std::move(task)] { catch_panic(task); });
    auto done = packaged.get_future();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back(std::move(packaged));
    }
    shared_->wake.notify_one();
    return done;
}

void WorkerPool::work(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
            if (shared->queue.empty()) {
                if (--shared->running == 0) shared->ended.notify_all();
                return;
            }
            task = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        task();
    }
}

std::size_t default_command_workers() {
    return std::max<std::size_t>(std::thread::hardware_concurrency(), 2);
}

}  // namespace orrely::commands
