// The shared operations, the progress throttle and the busy registry.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "sync/busy.h"
#include "sync/progress.h"
#include "sync_fixture.h"

namespace lumaret::sync_testing {
namespace {

// Checks small building blocks of the sync on their own: path normalising and sorting out
// attachments, local reads checked against a digest, the progress throttle and the guard that lets
// one holder at a time work on a vault. The throttle's main test replaces the clock and collects
// what is sent as JSON text, so it needs no real waiting. The guard tests depend on scope, because
// a vault is free again once the object that acquire_vault_busy returned is destroyed.
TEST(SyncPaths, NormalisingAndAncestors) {
    EXPECT_EQ(normalize_slashes("\\a\\b.md/"), "a/b.md");
    EXPECT_EQ(normalize_slashes("///"), "");
    // Only slashes at the ends are dropped. A double slash inside the path stays.
    EXPECT_EQ(normalize_slashes("a//b"), "a//b");
    // The nearest folder comes first, and the path itself is not in the list.
    EXPECT_EQ(path_ancestors("a/b/c.md"), (std::vector<std::string>{"a/b", "a"}));
    EXPECT_TRUE(path_ancestors("c.md").empty());
    EXPECT_TRUE(path_ancestors("").empty());
    // Backslashes and a leading separator are accepted here too, so callers need not normalise
    // first.
    EXPECT_EQ(path_ancestors("\\x\\y.md"), (std::vector<std::string>{"x"}));
    // Only the pdf and mp3 rows count as attachments. A leading dot rules out even a pdf, and so
    // does an extension such as exe.
    for (const auto& [path, attachment] : std::vector<std::pair<const char*, bool>>{{"a.md", false},
                                                                                    {"b.canvas", false},
                                                                                    {"p.PNG", false},
                                                                                    {"d/doc.pdf", true},
                                                                                    {"s.mp3", true},
                                                                                    {".hidden.pdf", false},
                                                                                    {"x.exe", false}}) {
        EXPECT_EQ(is_attachment_path(path), attachment) << path;
    }
}

class ReadLocal : public SyncVault {};

TEST_F(ReadLocal, VerifiedReadsTable) {
    write_file(vault() / "n.md", "scanned");
    const std::string scanned = sha256_hex("scanned");
    const auto note = vault() / "n.md";
    EXPECT_EQ(read_local_verified(note, scanned).value(), std::optional<std::string>("scanned"));
    write_file(note, "edited");
    // The file no longer matches the digest taken at the scan, so the read fails instead of
    // handing on content that the run did not plan with.
    EXPECT_EQ(read_local_verified(note, scanned).error().message,
              note.string() + " changed during sync. Retry to merge changes.");
    // No digest means the file was absent at the scan. Still absent gives an empty result, while a
    // file that has appeared since counts as a change.
    EXPECT_EQ(read_local_verified(vault() / "absent.md", std::nullopt).value(), std::nullopt);
    EXPECT_EQ(read_local_verified(note, std::nullopt).error().message,
              note.string() + " changed during sync. Retry to merge changes.");

    // 64 * 1024 * 1024 bytes, the largest size that is still accepted.
    const uint64_t cap = 67'108'864;
    const auto pdf = vault() / "a.pdf";
    {
        std::ofstream out(pdf, std::ios::binary);
        // Seeking to the last byte and writing just that one gives a file of exactly cap bytes
        // without writing the rest.
        out.seekp(static_cast<std::streamoff>(cap - 1));
        out.put('\0');
    }
    const std::string bytes = read_file(pdf);
    EXPECT_EQ(read_local_verified(pdf, sha256_hex(bytes)).value()->size(), cap);
    // One byte over the cap. The digest passed below is now wrong as well, yet the size error is
    // reported, so the size is judged before the content.
    ASSERT_EQ(::truncate(pdf.c_str(), static_cast<off_t>(cap + 1)), 0);
    EXPECT_EQ(read_local_verified(pdf, sha256_hex(bytes)).error().message,
              "Cannot read " + pdf.string() + " during sync: Attachment now exceeds 64 MiB");
}

// A clock for the throttle that the test moves by hand.
struct FakeSteady {
    std::chrono::steady_clock::time_point now{};
    void advance_ms(int ms) { now += std::chrono::milliseconds(ms); }
};

TEST(Progress, ThrottleTable) {
    FakeSteady clock;
    std::vector<std::string> sent;
    ProgressReporter reporter([&](const SyncProgress& p) { sent.push_back(sync_progress_json(p)); },
                              [&] { return clock.now; });
    struct Step {
        int advance_ms;
        const char* phase;
        uint64_t done, total;
        std::optional<std::string> path;
        bool sends;
    };
    // Each wait is added before its report. Sends fall at 0, 2 and 103 ms; 252 is 149 ms after the
    // last one and is held back, 253 is 150 ms after it and goes out. The second row shows that 0
    // of 0 does not count as completed.
    const std::vector<Step> steps = {
        {0, "", 0, 0, std::nullopt, true},          // the first report, even empty
        {1, "", 0, 0, std::nullopt, false},         // same phase, 0 of 0, too soon
        {1, "scan", 1, 10, "a.md", true},           // a new phase
        {100, "scan", 2, 10, "b.md", false},        // too soon
        {1, "scan", 10, 10, "c.md", true},          // the count completed
        {149, "scan", 3, 10, std::nullopt, false},  // 149 ms after the last send
        {1, "scan", 4, 10, std::nullopt, true},     // 150 ms
        {0, "list", 4, 10, std::nullopt, true},     // a phase change with nothing else changed
    };
    // Running total of sends. Comparing it after each step names the exact step that sent too much
    // or too little.
    size_t expected = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        clock.advance_ms(s.advance_ms);
        reporter.report(s.phase, s.done, s.total, s.path);
        expected += s.sends ? 1 : 0;
        EXPECT_EQ(sent.size(), expected) << "step " << i;
    }
    // A report without a path leaves the key out instead of writing null.
    EXPECT_EQ(sent[0], R"({"phase":"","done":0,"total":0})");
    EXPECT_EQ(sent[1], R"({"phase":"scan","done":1,"total":10,"path":"a.md"})");

    // A held-back state is sent by finish; retry sends the same counts under "retry".
    clock.advance_ms(1);
    // Same phase, 1 ms after the last send and not complete, so the throttle holds it back.
    reporter.report("list", 5, 10, "held.md");
    ASSERT_EQ(sent.size(), expected);
    reporter.finish(true);
    reporter.finish(false);
    EXPECT_EQ(sent[expected], R"({"phase":"retry","done":5,"total":10,"path":"held.md"})");
    // The phase is "list" again: "retry" was put into the one message and not stored.
    EXPECT_EQ(sent[expected + 1], R"({"phase":"list","done":5,"total":10,"path":"held.md"})");
    // Finishing touched neither the state nor the throttle.
    clock.advance_ms(1);
    // Only 2 ms have passed since the last throttled send. Had finish stored "retry" as the phase,
    // this report would be a phase change and would go out.
    reporter.report("list", 6, 10, std::nullopt);
    EXPECT_EQ(sent.size(), expected + 2);
}

TEST(Progress, FinishBeforeAnyReportAndNoSink) {
    std::vector<std::string> sent;
    ProgressReporter reporter([&](const SyncProgress& p) { sent.push_back(sync_progress_json(p)); });
    reporter.finish(false);
    EXPECT_TRUE(sent.empty());
    // With no report so far, a retry is still announced, with zero counts, while a plain finish
    // stays silent.
    reporter.finish(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"phase":"retry","done":0,"total":0})");

    ProgressReporter silent;
    silent.report("scan", 1, 1, "x");
    silent.finish(true);  // nothing to observe but that it does nothing and does not crash
}

// The channel sink hands each sent record to the page's channel as compact JSON.
class ChannelCapture : public EventSink {
public:
    void emit(std::string_view, std::string) override {}
    void channel_send(std::string_view id, std::string message) override {
        // The id is kept in front of the message so that the test also sees which channel was
        // used.
        sent.push_back(std::string(id) + " " + message);
    }
    std::vector<std::string> sent;
};

TEST(Progress, TheChannelSinkSendsOverThePagesChannel) {
    auto capture = std::make_shared<ChannelCapture>();
    replace_event_sink_for_tests(capture);
    ProgressReporter reporter = ProgressReporter::for_channel(std::string("7"));
    reporter.report("scan", 0, 0, std::nullopt);
    // This follows at once on the real clock and is sent because the phase has changed.
    reporter.report("list", 1, 2, std::string("a.md"));
    // Without a channel id nothing may be sent. The capture is still installed here, so a stray
    // message would show up in the comparison.
    ProgressReporter::for_channel(std::nullopt).report("scan", 1, 1, std::nullopt);
    replace_event_sink_for_tests(nullptr);
    EXPECT_EQ(capture->sent,
              (std::vector<std::string>{R"(7 {"phase":"scan","done":0,"total":0})",
                                        R"(7 {"phase":"list","done":1,"total":2,"path":"a.md"})"}));
}

class Busy : public test_support::TempHomeTest {};

TEST_F(Busy, OneFolderIsOneVaultHoweverItIsNamed) {
    const auto a = make_vault("a");
    const auto b = make_vault("b");
    std::filesystem::create_directory_symlink(a, root() / "link");
    {
        auto held = acquire_vault_busy(a.string());
        ASSERT_TRUE(held.ok()) << held.message();
        EXPECT_EQ(acquire_vault_busy((root() / "link").string()).error().message, VAULT_SYNC_BUSY);
        const auto cwd = std::filesystem::current_path();
        // The relative names below are resolved against the working directory, which belongs to
        // the whole process and is therefore put back afterwards.
        std::filesystem::current_path(root());
        EXPECT_EQ(acquire_vault_busy("a").error().message, VAULT_SYNC_BUSY);
        EXPECT_EQ(acquire_vault_busy("./b/../a/").error().message, VAULT_SYNC_BUSY);
        std::filesystem::current_path(cwd);
        auto other = acquire_vault_busy(b.string());
        EXPECT_TRUE(other.ok()) << "two vaults side by side";
    }
    // The result is a temporary that ends with the statement, so this check does not keep the
    // vault busy itself.
    EXPECT_TRUE(acquire_vault_busy(a.string()).ok()) << "released when the guard ends";
}

TEST_F(Busy, MissingFoldersAndFailedHolders) {
    const auto a = make_vault("a");
    EXPECT_EQ(acquire_vault_busy((root() / "missing").string()).error().message,
              "No such file or directory (os error 2)");
    // A holder that fails abnormally still frees the vault.
    try {
        auto held = acquire_vault_busy(a.string());
        ASSERT_TRUE(held.ok());
        // Unwinding destroys held before the handler runs, and that is what frees the vault.
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(acquire_vault_busy(a.string()).ok());
    poison_busy_registry_for_tests(true);
    EXPECT_EQ(acquire_vault_busy(a.string()).error().message, POISONED_LOCK);
    // The registry is shared by the whole process, so the poisoned state must not outlast this
    // test.
    poison_busy_registry_for_tests(false);
}

}  // namespace
}  // namespace lumaret::sync_testing
