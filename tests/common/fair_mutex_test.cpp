// The fair mutex hands itself to its waiters in the order they came, and to no newcomer before them.

#include "common/fair_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace lumaret {
namespace {

using namespace std::chrono_literals;

// Waits until `count` threads wait for `mutex`, with a bound that only keeps a fault from hanging.
bool wait_for_waiters(const FairMutex& mutex, size_t count) {
    auto until = std::chrono::steady_clock::now() + 60s;
    while (mutex.waiting() != count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(FairMutex, WaitersGetTheMutexInTheOrderTheyCame) {
    FairMutex mutex;
    std::vector<int> order;  // guarded by mutex
    mutex.lock();
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            std::lock_guard hold(mutex);
            order.push_back(i);
        });
        // The next one starts only once this one is in the queue.
        if (!wait_for_waiters(mutex, static_cast<size_t>(i) + 1)) {
            ADD_FAILURE() << "thread " << i << " never waited";
            break;
        }
    }
    // A holder that unlocks and at once locks again goes behind everyone who waited.
    mutex.unlock();
    mutex.lock();
    order.push_back(-1);
    mutex.unlock();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, -1}));
    EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(FairMutex, TryLockTakesOnlyAFreeMutex) {
    FairMutex mutex;
    ASSERT_TRUE(mutex.try_lock());
    std::atomic<bool> other{true};
    std::thread([&] { other = mutex.try_lock(); }).join();
    EXPECT_FALSE(other.load());
    mutex.unlock();
    std::thread([&] {
        other = mutex.try_lock();
        if (other) mutex.unlock();
    }).join();
    EXPECT_TRUE(other.load());
}

}  // namespace
}  // namespace lumaret
