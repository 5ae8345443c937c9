#pragma once

// A mutex that hands itself to its waiters in the order they came. `std::mutex` promises no order:
// a thread that unlocks and at once locks again usually wins over one that has been waiting, so a
// steady stream of short holders can keep a waiter out for as long as the stream lasts. Here an
// unlock passes the mutex straight to the oldest waiter, so a waiter gets it after at most the
// holder and the waiters that were there before it. It meets the standard Lockable requirements
// and works with `std::unique_lock`.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace lumaret {

class FairMutex {
public:
    FairMutex() = default;
    FairMutex(const FairMutex&) = delete;
    FairMutex& operator=(const FairMutex&) = delete;

    void lock() {
        std::unique_lock inner(inner_);
        if (!held_ && queue_.empty()) {
            held_ = true;
            return;
        }
        Waiter self;
        queue_.push_back(&self);
        self.turn.wait(inner, [&] { return self.granted; });
        // The unlocking thread left `held_` set: it handed the mutex over instead of freeing it.
    }

    bool try_lock() {
        std::lock_guard inner(inner_);
        if (held_ || !queue_.empty()) return false;
        held_ = true;
        return true;
    }

    void unlock() {
        std::lock_guard inner(inner_);
        if (queue_.empty()) {
            held_ = false;
            return;
        }
        Waiter* next = queue_.front();
        queue_.pop_front();
        next->granted = true;
        // Notified while `inner_` is held: the waiter cannot leave `lock` (and destroy its record)
        // before this thread lets go of `inner_`.
        next->turn.notify_one();
    }

    // How many threads wait for the mutex now (for diagnostics and tests).
    size_t waiting() const {
        std::lock_guard inner(inner_);
        return queue_.size();
    }

private:
    struct Waiter {
        std::condition_variable turn;
        bool granted = false;
    };

    mutable std::mutex inner_;
    bool held_ = false;          // guarded by inner_
    std::deque<Waiter*> queue_;  // guarded by inner_; oldest first
};

}  // namespace lumaret
