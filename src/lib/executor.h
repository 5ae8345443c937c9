#pragma once

// The small task runtime behind the command dispatch.
//
//   * `SerialQueue`: one dedicated thread that runs jobs strictly one at a time, in the order they
//     were queued. The synchronous commands run there, so they keep their order and exclusivity
//     without holding up the window's own thread.
//   * `ThreadPool`: a growable pool. The asynchronous commands run as tasks on the worker pool; the
//     blocking operations of those tasks run on the blocking pool. A worker that waits for a
//     blocking operation tells its pool so, and the pool may start a spare worker, so that a few
//     long operations (a sync, an AI request) never starve the short ones queued behind them.
//
// Jobs are move-only callables. A job that is dropped without running (its pool shut down first)
// is destroyed unrun; jobs use their destructor to report that they were cancelled.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumaret::exec {

// A move-only `void()` callable.
class Job {
public:
    Job() = default;
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    Job(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->call(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void call() = 0;
    };
    template <typename F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void call() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

class ThreadPool {
public:
    struct Options {
        std::string name;
        // At most this many threads run jobs at once, not counting threads that wait inside
        // `BlockedScope`.
        size_t running_limit = 1;
        // Hard cap on threads, waiting ones included. Jobs beyond it queue.
        size_t max_threads = 1;
        // An idle thread ends after this long without work.
        std::chrono::milliseconds keep_alive{10'000};
    };

    explicit ThreadPool(Options options);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues a job. After `shutdown` the job is dropped unrun and false is returned.
    bool submit(Job job);

    // Stops taking jobs, drops the queued ones unrun, waits for the running ones and joins every
    // thread. Safe to call twice; must not be called from one of the pool's own threads.
    void shutdown();

    // The pool whose thread is calling, or nullptr.
    static ThreadPool* current();

    // Marks the calling thread of this pool as waiting for something outside the pool for the
    // scope's lifetime; the pool may start a spare thread meanwhile. Does nothing on other threads.
    class BlockedScope {
    public:
        explicit BlockedScope(ThreadPool* pool);
        ~BlockedScope();
        BlockedScope(const BlockedScope&) = delete;
        BlockedScope& operator=(const BlockedScope&) = delete;

    private:
        ThreadPool* pool_;
    };

    size_t thread_count() const;

private:
    void worker_loop(std::list<std::thread>::iterator self);
    void spawn_if_needed_locked();
    void reap_finished_locked(std::vector<std::thread>& out);

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable work_cv_;
    std::condition_variable exit_cv_;
    std::deque<Job> queue_;
    std::list<std::thread> threads_;
    std::vector<std::thread> finished_;
    size_t thread_total_ = 0;
    size_t idle_ = 0;
    size_t blocked_ = 0;
    bool stopping_ = false;
};

// One thread, jobs in order. The thread starts with the first job.
class SerialQueue {
public:
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // False after `shutdown`; the job is then dropped unrun.
    bool submit(Job job);
    // Lets the running job finish, drops the queued ones unrun and joins the thread.
    void shutdown();
    // True on the queue's own thread.
    bool on_queue_thread() const;

private:
    void run();

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
    bool stopping_ = false;
};

}  // namespace lumaret::exec
