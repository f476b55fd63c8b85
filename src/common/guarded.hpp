#pragma once
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "common/panic.hpp"

namespace orrely {

namespace detail {
// Number of Mutex/RwLock guards this thread holds; the panic log uses it to avoid waiting on
// a lock its own thread may already hold.
inline thread_local int t_guards_held = 0;

// Decides at release time whether the guard poisons its lock: only a panic that began after the
// guard was taken does (an ordinary error unwinding through the scope does not).
class PoisonWatch {
public:
    PoisonWatch() : was_panicking_(thread_is_panicking()), uncaught_(std::uncaught_exceptions()) {}
    bool should_poison() const {
        return !was_panicking_ && thread_is_panicking() && std::uncaught_exceptions() > uncaught_;
    }

private:
    bool was_panicking_;
    int uncaught_;
};
}  // namespace detail

inline int guards_held_by_this_thread() { return detail::t_guards_held; }

// A blocking, non-re-entrant mutex that hands out its value only through a guard. A guard released
// while its thread unwinds from a panic marks the mutex poisoned; every later lock() panics.
template <typename T>
class Mutex {
public:
    template <typename... Args>
    explicit Mutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), watch_(other.watch_) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        void unlock() { release(); }

    private:
        friend class Mutex;
        explicit Guard(Mutex* owner) : owner_(owner) {}
        void release() {
            if (!owner_) return;
            if (watch_.should_poison()) owner_->poisoned_.store(true, std::memory_order_release);
            owner_->owner_thread_.store(std::thread::id(), std::memory_order_relaxed);
            owner_->mutex_.unlock();
            --detail::t_guards_held;
            owner_ = nullptr;
        }
        Mutex* owner_;
        detail::PoisonWatch watch_;
    };

    // Waits as long as it takes. A poisoned mutex panics.
    Guard lock() {
        mutex_.lock();
        return admit();
    }

    // Never waits: empty when another thread (or this one) holds it. A poisoned mutex panics.
    std::optional<Guard> try_lock() {
        if (held_by_this_thread() || !mutex_.try_lock()) return std::nullopt;
        return admit();
    }

    bool held_by_this_thread() const {
        return owner_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    Guard admit() {
        ++detail::t_guards_held;
        owner_thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        Guard guard(this);
        if (is_poisoned()) panic("called `lock()` on a poisoned Mutex");
        return guard;
    }

    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::atomic<std::thread::id> owner_thread_{};
    T value_;
};

// A reader-writer lock over a value, with the same poisoning rules as Mutex.
template <typename T>
class RwLock {
public:
    template <typename... Args>
    explicit RwLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    class ReadGuard {
    public:
        ReadGuard(ReadGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), watch_(o.watch_) {}
        ReadGuard(const ReadGuard&) = delete;
        ReadGuard& operator=(const ReadGuard&) = delete;
        ~ReadGuard() { release(); }
        const T& operator*() const { return owner_->value_; }
        const T* operator->() const { return &owner_->value_; }
        void unlock() { release(); }

    private:
        friend class RwLock;
        explicit ReadGuard(RwLock* owner) : owner_(owner) {}
        void release() {
            if (!owner_) return;
            if (watch_.should_poison()) owner_->poisoned_.store(true, std::memory_order_release);
            owner_->mutex_.unlock_shared();
            --detail::t_guards_held;
            owner_ = nullptr;
        }
        RwLock* owner_;
        detail::PoisonWatch watch_;
    };

    class WriteGuard {
    public:
        WriteGuard(WriteGuard&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), watch_(o.watch_) {}
        WriteGuard(const WriteGuard&) = delete;
        WriteGuard& operator=(const WriteGuard&) = delete;
        ~WriteGuard() { release(); }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }
        void unlock() { release(); }

    private:
        friend class RwLock;
        explicit WriteGuard(RwLock* owner) : owner_(owner) {}
        void release() {
            if (!owner_) return;
            if (watch_.should_poison()) owner_->poisoned_.store(true, std::memory_order_release);
            owner_->mutex_.unlock();
            --detail::t_guards_held;
            owner_ = nullptr;
        }
        RwLock* owner_;
        detail::PoisonWatch watch_;
    };

    ReadGuard read() {
        mutex_.lock_shared();
        ++detail::t_guards_held;
        ReadGuard guard(this);
        if (is_poisoned()) panic("called `read()` on a poisoned RwLock");
        return guard;
    }

    WriteGuard write() {
        mutex_.lock();
        ++detail::t_guards_held;
        WriteGuard guard(this);
        if (is_poisoned()) panic("called `write()` on a poisoned RwLock");
        return guard;
    }

    bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }

private:
    std::shared_mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace orrely
