// Round trip of one command call through the dispatch, in process: the call is dispatched, runs
// on its thread and its answer is waited for. Beside it, the floor any cross-thread round trip
// pays: a job handed to one waiting thread and its answer handed back, with the same wake-up
// primitive. Each benchmark reports the median and the 99th percentile of single round trips.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "lib/dispatch.h"
#include "lib/executor.h"

namespace {

using Clock = std::chrono::steady_clock;

class FlagResponder : public lumaret::Responder {
public:
    void resolve(std::string text) override { done(std::move(text)); }
    void reject(std::string text) override { done(std::move(text)); }
    void reset() { flag_.store(0); }
    void wait() { flag_.wait(0); }

private:
    void done(std::string text) {
        benchmark::DoNotOptimize(text);
        flag_.store(1);
        flag_.notify_one();
    }
    std::atomic<int> flag_{0};
};

void report(benchmark::State& state, std::vector<double>& micros) {
    if (micros.empty()) {
        return;
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void round_trips(benchmark::State& state, const std::string& name, const lumaret::json::Value& args) {
    auto responder = std::make_shared<FlagResponder>();
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        responder->reset();
        auto start = Clock::now();
        lumaret::dispatch_command({name, args, false, responder});
        responder->wait();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, micros);
}

void BM_SyncCommand_get_app_version(benchmark::State& state) {
    round_trips(state, "get_app_version", lumaret::json::Value::object());
}

// An asynchronous command whose answer needs no blocking operation: the worker hand-off alone.
void BM_AsyncCommand_android_vault_export(benchmark::State& state) {
    lumaret::json::Value args = lumaret::json::Value::object();
    args.set("vaultPath", lumaret::json::Value("/v"));
    round_trips(state, "android_vault_export", args);
}

// An asynchronous command that runs a blocking operation: worker, blocking pool and back.
void BM_AsyncCommand_list_vault_tree(benchmark::State& state) {
    lumaret::json::Value args = lumaret::json::Value::object();
    args.set("vaultPath", lumaret::json::Value("/nonexistent-lumaret-bench"));
    round_trips(state, "list_vault_tree", args);
}

// The peer: one serial queue thread and the same wake-up, no dispatch at all.
void BM_Peer_BareThreadHandoff(benchmark::State& state) {
    lumaret::exec::SerialQueue queue("bench-peer");
    std::atomic<int> flag{0};
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        flag.store(0);
        auto start = Clock::now();
        queue.submit([&] {
            std::string text = "\"1.0.1\"";
            benchmark::DoNotOptimize(text);
            flag.store(1);
            flag.notify_one();
        });
        flag.wait(0);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    report(state, micros);
}

}  // namespace

BENCHMARK(BM_SyncCommand_get_app_version)->UseRealTime();
BENCHMARK(BM_AsyncCommand_android_vault_export)->UseRealTime();
BENCHMARK(BM_AsyncCommand_list_vault_tree)->UseRealTime();
BENCHMARK(BM_Peer_BareThreadHandoff)->UseRealTime();

BENCHMARK_MAIN();
