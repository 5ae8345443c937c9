// The dispatch itself: which names it recognises, the commands it answers on its own, and the
// threads it answers from.

#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "lib/command_table.h"
#include "lib/mention_scan.h"

namespace lumaret {
namespace {

using testing_support::call;
using testing_support::call_error;
using testing_support::WaitingResponder;

std::string upper(std::string s) {
    for (char& ch : s) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return s;
}

// Variants of each real name that differ in one way the front-end could get wrong.
std::vector<std::string> near_misses(const std::string& name) {
    std::string capitalised = name;
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
    std::string last_changed = name;
    last_changed.back() = last_changed.back() == 'x' ? 'y' : 'x';
    std::string first_changed = name;
    first_changed.front() = first_changed.front() == 'x' ? 'y' : 'x';
    return {upper(name),
            capitalised,
            name + " ",
            " " + name,
            name + "\n",
            name.substr(0, name.size() - 1),
            name + "s",
            last_changed,
            first_changed,
            name + std::string(1, '\0'),
            std::string(name).replace(name.find('_'), 1, "-")};
}

TEST(CommandNames, NearMissesAreNotRecognised) {
    for (std::string_view real : command_names()) {
        for (const auto& name : near_misses(std::string(real))) {
            auto responder = std::make_shared<WaitingResponder>();
            EXPECT_FALSE(dispatch_command({name, json::Value(), false, responder})) << name;
            EXPECT_EQ(find_command(name), nullptr) << name;
            EXPECT_EQ(responder->answer_count(), 0u) << "an unknown name must be left to the host: " << name;
        }
    }
}

TEST(CommandNames, OtherLengthsAreNotRecognised) {
    // The longest name cut down to each length the table does not use, and a few shorter ones.
    const std::string longest = "download_and_install_update";
    for (size_t len : {0, 1, 8, 23, 24, 25, 26, 28, 64}) {
        std::string name =
            len <= longest.size() ? longest.substr(0, len) : longest + std::string(len - longest.size(), 'e');
        EXPECT_EQ(find_command(name), nullptr) << name;
        EXPECT_FALSE(dispatch_command({name, json::Value(), false, std::make_shared<WaitingResponder>()}));
    }
    for (std::string_view name : command_names()) {
        EXPECT_TRUE((name.size() >= 9 && name.size() <= 22) || name.size() == 27) << name;
        const CommandSpec* spec = find_command(name);
        ASSERT_NE(spec, nullptr) << name;
        EXPECT_EQ(spec->name, name);
    }
}

TEST(CommandNames, NotFoundTextNamesTheCommandAsSent) {
    EXPECT_EQ(command_not_found("Get_App_Version"), "Command Get_App_Version not found");
    EXPECT_EQ(command_not_found("read_note "), "Command read_note  not found");
    EXPECT_EQ(command_not_found(""), "Command  not found");
}

TEST(ShellCommands, VersionAndPlatformIgnoreTheirArguments) {
    for (const std::string args : {"{}", "{\"x\":1}", "null", "[1,2]"}) {
        auto version = call("get_app_version", args);
        ASSERT_TRUE(version);
        EXPECT_TRUE(version->ok);
        EXPECT_EQ(version->body, "\"1.0.1\"");
        auto platform = call("get_platform", args);
        ASSERT_TRUE(platform);
        EXPECT_TRUE(platform->ok);
        EXPECT_EQ(platform->body, "\"linux\"");
    }
    auto bytes = call("get_app_version", "null", true);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->body, "\"1.0.1\"");
}

uint64_t begin_scan() {
    auto answer = call("begin_mention_scan");
    EXPECT_TRUE(answer && answer->ok);
    return answer ? std::stoull(answer->body) : 0;
}

void cancel_scan(uint64_t id) {
    auto answer = call("cancel_mention_scan", "{\"requestId\":" + std::to_string(id) + "}");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(answer->body, "null");
}

TEST(MentionScan, BeginAndCancelMoveTheGeneration) {
    const uint64_t first = begin_scan();
    const uint64_t second = begin_scan();
    EXPECT_EQ(second, first + 1);

    cancel_scan(first);  // an older request: the newer scan keeps running
    EXPECT_EQ(mention_scan_generation().load(), second);
    cancel_scan(second + 5);  // a request that never existed
    EXPECT_EQ(mention_scan_generation().load(), second);
    cancel_scan(second);
    EXPECT_EQ(mention_scan_generation().load(), second + 1);
    cancel_scan(second);  // cancelling twice moves it no further
    EXPECT_EQ(mention_scan_generation().load(), second + 1);

    for (const std::string bad : {"-1", "1.5", "null", "\"2\""}) {
        std::string error = call_error("cancel_mention_scan", "{\"requestId\":" + bad + "}");
        EXPECT_EQ(error.rfind("invalid args `requestId` for command `cancel_mention_scan`: ", 0), 0u)
            << error;
    }
    EXPECT_EQ(mention_scan_generation().load(), second + 1);
}

TEST(MentionScan, StaleRequestIsCancelledBeforeItRuns) {
    const uint64_t stale = begin_scan();
    const uint64_t current = begin_scan();
    auto args = [](uint64_t id) {
        return "{\"vaultPath\":\"/"
               "nowhere\",\"targetPath\":\"a.md\",\"targetTitle\":\"Alpha\",\"requestId\":" +
               std::to_string(id) + "}";
    };
    EXPECT_EQ(call_error("find_unlinked_mentions", args(stale)), "Mention search cancelled");
    cancel_scan(current);
    EXPECT_EQ(call_error("find_unlinked_mentions", args(current)), "Mention search cancelled");
}

// Synchronous commands run on one thread of their own, never the caller's, strictly in the order
// they arrived; the counter that `begin_mention_scan` advances shows the order they ran in.
TEST(Threads, SyncCommandsRunInArrivalOrderOnOneThread) {
    constexpr int CALLS = 2000;
    std::vector<std::shared_ptr<WaitingResponder>> responders;
    for (int i = 0; i < CALLS; ++i) {
        auto r = std::make_shared<WaitingResponder>();
        responders.push_back(r);
        const char* name = i % 3 == 2 ? "get_app_version" : "begin_mention_scan";
        ASSERT_TRUE(dispatch_command({name, json::Value(), false, r}));
    }
    std::thread::id command_thread;
    uint64_t previous = 0;
    for (int i = 0; i < CALLS; ++i) {
        auto answer = responders[i]->wait();
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->ok);
        if (i == 0) {
            command_thread = answer->thread;
        }
        EXPECT_EQ(answer->thread, command_thread);
        if (i % 3 != 2) {
            uint64_t value = std::stoull(answer->body);
            if (previous != 0) {
                EXPECT_EQ(value, previous + 1) << "call " << i << " ran out of order";
            }
            previous = value;
        }
    }
    EXPECT_NE(command_thread, std::this_thread::get_id());
}

// Marks the threads that dispatch; thread ids are no help here, as the system reuses the id of a
// thread that ended for a thread started later.
thread_local bool on_sender_thread = false;

// Many asynchronous calls at once, from several threads: every one is answered exactly once, from
// a thread other than the one that dispatched it, and none is lost.
TEST(Threads, TenThousandConcurrentAsyncCallsAreEachAnsweredOnce) {
    constexpr int CALLS = 10000;
    constexpr int SENDERS = 8;
    struct CountingResponder : Responder {
        std::atomic<int> answers{0};
        std::atomic<int>* total;
        std::atomic<bool> wrong{false};
        void resolve(std::string) override { count(); }
        void reject(std::string text) override {
            // Each of these commands fails by itself; the text must be a JSON string.
            if (text.empty() || text.front() != '"') {
                wrong = true;
            }
            count();
        }
        void count() {
            if (on_sender_thread) {
                wrong = true;
            }
            answers.fetch_add(1);
            total->fetch_add(1);
            total->notify_all();
        }
    };
    std::atomic<int> total{0};
    std::vector<std::shared_ptr<CountingResponder>> responders(CALLS);
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; ++s) {
        senders.emplace_back([&, s] {
            on_sender_thread = true;
            for (int i = s; i < CALLS; i += SENDERS) {
                auto r = std::make_shared<CountingResponder>();
                r->total = &total;
                responders[i] = r;
                // Alternate a command that runs a blocking operation with one that needs none, and
                // one whose argument fails inside its task.
                CommandCall c;
                switch (i % 3) {
                    case 0:
                        c = {"list_vault_tree",
                             json::Value(json::Object{{"vaultPath", json::Value("/nowhere")}}), false, r};
                        break;
                    case 1:
                        c = {"android_vault_export",
                             json::Value(json::Object{{"vaultPath", json::Value("/v")}}), false, r};
                        break;
                    default:
                        c = {"scan_vault_index", json::Value(), false, r};
                        break;
                }
                EXPECT_TRUE(dispatch_command(std::move(c)));
            }
        });
    }
    for (auto& t : senders) {
        t.join();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (total.load() < CALLS && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(total.load(), CALLS);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a stray second answer
    int wrong = 0;
    for (int i = 0; i < CALLS; ++i) {
        if (responders[i]->answers.load() != 1 || responders[i]->wrong.load()) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(total.load(), CALLS);
}

TEST(Threads, AsyncArgumentFailureIsAnsweredFromItsTask) {
    auto responder = std::make_shared<WaitingResponder>();
    ASSERT_TRUE(dispatch_command({"open_vault", json::Value(json::Object{}), false, responder}));
    auto answer = responder->wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error,
              "invalid args `path` for command `open_vault`: command open_vault missing required key path");
    EXPECT_NE(answer->thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace lumaret
