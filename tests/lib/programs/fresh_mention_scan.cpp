// Runs the mention-scan sequence of a freshly started process and prints each answer on its own
// line, so that a test can check the counter's values from its very first use.

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"
#include "lib/dispatch.h"
#include "lib/mention_scan.h"

namespace {

class WaitingResponder : public lumaret::Responder {
public:
    void resolve(std::string text) override { set("ok " + text); }
    void reject(std::string text) override { set("err " + text); }
    std::string wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done_; });
        return text_;
    }

private:
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        done_ = true;
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string text_;
};

std::string run(const std::string& name, const std::string& args) {
    auto responder = std::make_shared<WaitingResponder>();
    auto parsed = lumaret::json::parse_value(args);
    if (!parsed.ok()) {
        return "bad test arguments";
    }
    if (!lumaret::dispatch_command({name, std::move(parsed).value(), false, responder})) {
        return "not found";
    }
    return responder->wait();
}

}  // namespace

int main() {
    const std::string mentions =
        R"({"vaultPath":"/nowhere","targetPath":"a.md","targetTitle":"Alpha","requestId":2})";
    std::printf("%s\n", run("begin_mention_scan", "{}").c_str());
    std::printf("%s\n", run("begin_mention_scan", "{}").c_str());
    std::printf("%s\n", run("cancel_mention_scan", R"({"requestId":1})").c_str());
    std::printf("generation %llu\n",
                static_cast<unsigned long long>(lumaret::mention_scan_generation().load()));
    std::printf("%s\n", run("cancel_mention_scan", R"({"requestId":2})").c_str());
    std::printf("generation %llu\n",
                static_cast<unsigned long long>(lumaret::mention_scan_generation().load()));
    std::printf("%s\n", run("find_unlinked_mentions", mentions).c_str());
    return 0;
}
