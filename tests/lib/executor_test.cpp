// The task runtime under the dispatch: limits, spare workers for blocked ones, shutdown.

#include "lib/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace lumaret::exec {
namespace {

using namespace std::chrono_literals;

// Counts how often it ran and whether it was destroyed without running.
struct Probe {
    std::atomic<int> ran{0};
    std::atomic<int> dropped{0};
};

struct ProbeJob {
    Probe* probe;
    bool done = false;
    explicit ProbeJob(Probe* p) : probe(p) {}
    ProbeJob(ProbeJob&& o) noexcept : probe(o.probe), done(o.done) { o.done = true; }
    ~ProbeJob() {
        if (!done) {
            probe->dropped.fetch_add(1);
        }
    }
    void operator()() {
        done = true;
        probe->ran.fetch_add(1);
    }
};

// Waits until a shutdown on another thread has begun, which shows as `submit` refusing jobs, so
// that what the test does next happens during the shutdown however late its thread started. The
// jobs offered on the way count with a probe of their own, which must outlive the pool or queue; the
// bound only keeps a fault from hanging.
template <typename Submit>
void wait_until_refused(Probe& offered, Submit submit) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (submit(ProbeJob(&offered))) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the shutdown never began";
        std::this_thread::sleep_for(1ms);
    }
}

TEST(ThreadPool, NeverRunsMoreThanItsLimitAtOnce) {
    ThreadPool pool({.name = "t-limit", .running_limit = 2, .max_threads = 8, .keep_alive = 1s});
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < 40; ++i) {
        pool.submit([&] {
            int now = running.fetch_add(1) + 1;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(1ms);
            running.fetch_sub(1);
            finished.fetch_add(1);
        });
    }
    while (finished.load() < 40) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_LE(peak.load(), 2);
    EXPECT_LE(pool.thread_count(), 2u);
}

// With one running thread, a job that waits for a later job would wait forever unless the pool
// starts a spare thread while the first one declares itself blocked.
TEST(ThreadPool, BlockedThreadGetsASpare) {
    ThreadPool pool({.name = "t-spare", .running_limit = 1, .max_threads = 4, .keep_alive = 1s});
    std::promise<void> released;
    std::future<void> release = released.get_future();
    std::promise<bool> outcome;
    pool.submit([&] {
        ThreadPool::BlockedScope blocked(ThreadPool::current());
        outcome.set_value(release.wait_for(10s) == std::future_status::ready);
    });
    pool.submit([&] { released.set_value(); });
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(result.get());
}

TEST(ThreadPool, ShutdownDropsQueuedJobsAndRefusesNewOnes) {
    Probe probe;
    Probe offered;
    auto pool = std::make_unique<ThreadPool>(
        ThreadPool::Options{.name = "t-stop", .running_limit = 1, .max_threads = 1, .keep_alive = 1s});
    std::latch started(1);
    std::promise<void> gate;
    auto gate_open = gate.get_future().share();
    pool->submit([&, gate_open] {
        started.count_down();
        gate_open.wait();
    });
    started.wait();
    for (int i = 0; i < 5; ++i) {
        pool->submit(ProbeJob(&probe));
    }
    std::thread stopper([&] { pool->shutdown(); });
    wait_until_refused(offered, [&](ProbeJob job) { return pool->submit(std::move(job)); });
    gate.set_value();  // the running job finishes; the queued ones never start
    stopper.join();
    EXPECT_EQ(probe.ran.load(), 0);
    EXPECT_EQ(probe.dropped.load(), 5);
    EXPECT_FALSE(pool->submit(ProbeJob(&probe)));
    EXPECT_EQ(probe.dropped.load(), 6);
    EXPECT_EQ(pool->thread_count(), 0u);
}

TEST(ThreadPool, IdleThreadsEndAfterKeepAlive) {
    ThreadPool pool({.name = "t-idle", .running_limit = 4, .max_threads = 4, .keep_alive = 20ms});
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) {
        pool.submit([&] { done.fetch_add(1); });
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((done.load() < 8 || pool.thread_count() > 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(done.load(), 8);
    EXPECT_EQ(pool.thread_count(), 0u);
    // A pool whose threads all ended starts again with the next job.
    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

TEST(SerialQueue, RunsInOrderOnOneThreadAndDropsWhatIsQueuedAtShutdown) {
    Probe probe;
    Probe offered;
    SerialQueue queue("t-serial");
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::promise<void> gate;
    auto gate_open = gate.get_future().share();
    for (int i = 0; i < 100; ++i) {
        queue.submit([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    }
    std::latch started(1);
    queue.submit([&, gate_open] {
        started.count_down();
        gate_open.wait();
    });
    queue.submit(ProbeJob(&probe));
    started.wait();
    std::thread stopper([&] { queue.shutdown(); });
    wait_until_refused(offered, [&](ProbeJob job) { return queue.submit(std::move(job)); });
    gate.set_value();
    stopper.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(probe.ran.load(), 0);
    EXPECT_EQ(probe.dropped.load(), 1);
    EXPECT_FALSE(queue.submit(ProbeJob(&probe)));
}

}  // namespace
}  // namespace lumaret::exec
