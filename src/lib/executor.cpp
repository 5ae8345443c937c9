#include "lib/executor.h"

#include <pthread.h>

namespace lumaret::exec {
namespace {

thread_local ThreadPool* current_pool = nullptr;

void name_thread(const std::string& name) {
    // The kernel keeps 15 bytes of a thread's name; it only helps when reading a debugger or `top`.
    std::string short_name = name.substr(0, 15);
    pthread_setname_np(pthread_self(), short_name.c_str());
}

}  // namespace

ThreadPool::ThreadPool(Options options) : options_(std::move(options)) {
    if (options_.running_limit == 0) {
        options_.running_limit = 1;
    }
    if (options_.max_threads < options_.running_limit) {
        options_.max_threads = options_.running_limit;
    }
}

ThreadPool::~ThreadPool() {
    shutdown();
}

ThreadPool* ThreadPool::current() {
    return current_pool;
}

bool ThreadPool::submit(Job job) {
    std::vector<std::thread> finished;
    bool accepted = false;
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(job));
            accepted = true;
            spawn_if_needed_locked();
            work_cv_.notify_one();
            reap_finished_locked(finished);
        }
    }
    // A refused job is destroyed here, outside the lock, where its destructor may report that it
    // was cancelled.
    for (auto& t : finished) {
        t.join();
    }
    return accepted;
}

void ThreadPool::spawn_if_needed_locked() {
    // Threads already waiting for work will take queued jobs; start one more only when the queue
    // outgrows them and the limits allow.
    if (queue_.size() <= idle_) {
        return;
    }
    if (thread_total_ - blocked_ >= options_.running_limit || thread_total_ >= options_.max_threads) {
        return;
    }
    ++thread_total_;
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    *self = std::thread([this, self] { worker_loop(self); });
}

void ThreadPool::reap_finished_locked(std::vector<std::thread>& out) {
    for (auto& t : finished_) {
        out.push_back(std::move(t));
    }
    finished_.clear();
}

void ThreadPool::worker_loop(std::list<std::thread>::iterator self) {
    current_pool = this;
    name_thread(options_.name);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty() && !stopping_) {
            ++idle_;
            bool woke =
                work_cv_.wait_for(lock, options_.keep_alive, [&] { return !queue_.empty() || stopping_; });
            --idle_;
            if (!woke) {
                break;  // idle for too long
            }
        }
        if (stopping_) {
            break;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = Job();  // the job's captures die before the lock is taken again
        lock.lock();
    }
    // Hand our own thread object to whoever joins next; this thread touches the pool no further
    // once the lock is released.
    finished_.push_back(std::move(*self));
    threads_.erase(self);
    --thread_total_;
    exit_cv_.notify_all();
}

void ThreadPool::shutdown() {
    std::deque<Job> dropped;
    std::vector<std::thread> to_join;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        work_cv_.notify_all();
        exit_cv_.wait(lock, [&] { return thread_total_ == 0; });
        reap_finished_locked(to_join);
    }
    // Dropped jobs report their cancellation from their destructors, outside the pool's lock.
    dropped.clear();
    for (auto& t : to_join) {
        t.join();
    }
}

size_t ThreadPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return thread_total_;
}

ThreadPool::BlockedScope::BlockedScope(ThreadPool* pool) : pool_(pool == current_pool ? pool : nullptr) {
    if (!pool_) {
        return;
    }
    std::lock_guard lock(pool_->mutex_);
    ++pool_->blocked_;
    pool_->spawn_if_needed_locked();
}

ThreadPool::BlockedScope::~BlockedScope() {
    if (!pool_) {
        return;
    }
    std::lock_guard lock(pool_->mutex_);
    --pool_->blocked_;
}

SerialQueue::SerialQueue(std::string name) : name_(std::move(name)) {}

SerialQueue::~SerialQueue() {
    shutdown();
}

bool SerialQueue::submit(Job job) {
    std::lock_guard lock(mutex_);
    if (stopping_) {
        return false;
    }
    queue_.push_back(std::move(job));
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
    cv_.notify_one();
    return true;
}

void SerialQueue::run() {
    thread_id_.store(std::this_thread::get_id());
    name_thread(name_);
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
        if (stopping_) {
            return;  // what is still queued is dropped by `shutdown`
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = Job();
        lock.lock();
    }
}

void SerialQueue::shutdown() {
    std::thread t;
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        cv_.notify_all();
        t = std::move(thread_);
    }
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();  // called from a job; the loop ends when that job returns
        } else {
            t.join();
        }
    }
    // Dropped jobs report their cancellation from their destructors, outside the lock.
    dropped.clear();
}

bool SerialQueue::on_queue_thread() const {
    return thread_id_.load() == std::this_thread::get_id();
}

}  // namespace lumaret::exec
