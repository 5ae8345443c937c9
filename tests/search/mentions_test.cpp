// Unlinked mentions: which lines count as a mention, which notes are scanned, the limits, and how
// a newer scan or a cancellation stops an older one.

#include "vault/mentions.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "lib/mention_scan.h"
#include "search_support.h"

namespace lumaret::search_testing {
namespace {

using vault::scan_unlinked_mentions;

class Mentions : public TempVault {
protected:
    std::vector<UnlinkedMention> scan(std::string_view title, std::string_view target = "target.md") {
        return scan_unlinked_mentions(vault(), target, title, current());
    }
    static uint64_t current() { return mention_scan_generation().load(); }
};

struct MentionCase {
    const char* name;
    std::string content;
    uint64_t line;  // 0: no mention
    std::string context;
};

class MentionLines : public Mentions, public ::testing::WithParamInterface<MentionCase> {};

TEST_P(MentionLines, FindsTheFirstPlainMentionOfTheTitle) {
    const MentionCase& c = GetParam();
    write("notes/source.md", c.content);
    const auto found = scan("Cat");
    if (c.line == 0) {
        EXPECT_TRUE(found.empty());
        return;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (UnlinkedMention{"notes/source.md", "source", c.line, c.context}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MentionLines,
    ::testing::Values(
        MentionCase{"PlainSubstringIgnoringCase", "Concatenate the parts\n", 1, "Concatenate the parts"},
        MentionCase{"LineWithAWikiLinkIsNoMention", "See [[Other]] about Cat\n", 0, ""},
        MentionCase{"LaterLineWithoutLinkCounts", "See [[Other]] about Cat\nthe cat\n", 2, "the cat"},
        MentionCase{"InsideAFenceIsNoMention", "```\ncat\n```\n", 0, ""},
        MentionCase{"BacktickFenceEndsAtTildes", "```\ncat\n~~~\ncat here\n", 4, "cat here"},
        MentionCase{"FenceWithLanguageAndLongerFenceBothFlip", "```js\ncat\n````\ncat after\n", 4,
                    "cat after"},
        MentionCase{"IndentedFenceFlipsToo", "   ~~~\ncat\n", 0, ""},
        MentionCase{"InlineCodeStillCounts", "use `cat` here\n", 1, "use `cat` here"},
        MentionCase{"FrontMatterIsSkippedAndCounted", "---\ntitle: cat\n---\ncat body\n", 4, "cat body"},
        MentionCase{"FrontMatterClosedByDots", "---\ncat: x\n...\nnothing\n", 0, ""},
        MentionCase{"UnclosedFrontMatterIsBody", "---\nthe cat\n", 2, "the cat"},
        MentionCase{"OnlyTheFirstMentionOfANote", "a\nb\ncat one\nc\nd\ne\nf\ng\ncat two\n", 3, "cat one"},
        MentionCase{"ContextIsTrimmedAndWithoutLineEnd", "x\r\n \t the CAT sat \u3000\r\n", 2, "the CAT sat"},
        MentionCase{"LastLineWithoutLineEnd", "x\nbobcat", 2, "bobcat"},
        MentionCase{"NotUtf8IsSkipped", std::string("cat \xFF\n"), 0, ""}),
    [](const ::testing::TestParamInfo<MentionCase>& info) { return std::string(info.param.name); });

TEST_F(Mentions, TitlesShorterThanTwoCharactersFindNothing) {
    write("a.md", "a A ab AB\n");
    for (const char* title : {"", "A", "  A  ", "\u00C9", " \t"}) {
        EXPECT_TRUE(scan(title).empty()) << title;
    }
    EXPECT_EQ(scan("Ab").size(), 1u);
    EXPECT_EQ(scan("  aB ").size(), 1u);
}

TEST_F(Mentions, LowerCasingIsFullUnicode) {
    write("fr.md", "un été chaud\n");
    write("de.md", "STRASSE\n");
    const auto found = scan("ÉTÉ");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].source_path, "fr.md");
    EXPECT_TRUE(scan("Straße").empty());
}

TEST_F(Mentions, ScansVisibleNotesOtherThanTheTarget) {
    write("target.md", "the cat\n");
    write("Target.md", "the cat\n");
    write("sub/x.MD", "cat\n");
    write(".hidden/h.md", "cat\n");
    write("sub/.h.md", "cat\n");
    write("plain.txt", "cat\n");
    std::filesystem::create_symlink(vault() / "sub/x.MD", vault() / "link.md");
    auto found = scan("cat");
    std::vector<std::string> paths;
    for (const auto& m : found) paths.push_back(m.source_path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"Target.md", "sub/x.MD"}));
    for (const auto& m : found) EXPECT_EQ(m.source_title, m.source_path == "Target.md" ? "Target" : "x");
}

TEST_F(Mentions, AtMostFiftyInWalkOrder) {
    for (int i = 0; i < 60; ++i) write("n" + std::to_string(i) + ".md", "a cat\n");
    std::vector<std::string> listing = listing_order(vault());
    listing.resize(50);
    const auto found = scan("cat");
    std::vector<std::string> paths;
    for (const auto& m : found) paths.push_back(m.source_path);
    EXPECT_EQ(paths, listing);
}

TEST_F(Mentions, AScanThatIsNoLongerCurrentFindsNothing) {
    write("a.md", "cat\n");
    const uint64_t stale = begin_mention_scan();
    begin_mention_scan();
    EXPECT_TRUE(scan_unlinked_mentions(vault(), "t.md", "cat", stale).empty());
    // Cancelling the older request leaves the newer one current.
    cancel_mention_scan(stale);
    EXPECT_EQ(scan_unlinked_mentions(vault(), "t.md", "cat", current()).size(), 1u);
}

// The processor time a thread has used so far, from any thread: unlike the wall clock it does not
// run on while a busy machine keeps the thread waiting, so it measures the scan's own work.
std::chrono::nanoseconds thread_cpu_time(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(Mentions, CancellingStopsARunningScanWithinMilliseconds) {
    // One long note without a mention, and many small ones, in no particular order. A scan that
    // looked at the generation only between notes would run on for most of the long note. Both the
    // full scan and the work after the cancel are measured in the scanning thread's processor time,
    // so a loaded machine makes the test slower, never wrong.
    std::string big;
    for (int i = 0; i < 1'500'000; ++i) big += "plain words\n";
    write("big.md", big);
    for (int i = 0; i < 200; ++i) write("small/n" + std::to_string(i) + ".md", "nothing here\nat all\n");

    const uint64_t full_id = begin_mention_scan();
    const auto full_start = thread_cpu_time(CLOCK_THREAD_CPUTIME_ID);
    EXPECT_TRUE(scan_unlinked_mentions(vault(), "t.md", "kitten", full_id).empty());
    const auto full = thread_cpu_time(CLOCK_THREAD_CPUTIME_ID) - full_start;

    for (bool by_newer_scan : {false, true}) {
        const uint64_t id = begin_mention_scan();
        std::atomic<bool> started{false};
        std::atomic<bool> finished{false};
        std::chrono::nanoseconds started_cpu{};
        std::chrono::nanoseconds finished_cpu{};
        std::thread scanner([&] {
            started_cpu = thread_cpu_time(CLOCK_THREAD_CPUTIME_ID);
            started = true;
            (void)scan_unlinked_mentions(vault(), "t.md", "kitten", id);
            finished_cpu = thread_cpu_time(CLOCK_THREAD_CPUTIME_ID);
            finished = true;
        });
        clockid_t scanner_clock{};
        ASSERT_EQ(::pthread_getcpuclockid(scanner.native_handle(), &scanner_clock), 0);
        // Cancel once the scan has done a tenth of its work, however long that takes here.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!finished && std::chrono::steady_clock::now() < give_up &&
               (!started || thread_cpu_time(scanner_clock) - started_cpu < full / 10)) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const auto cancelled_cpu = thread_cpu_time(scanner_clock);
        if (by_newer_scan) {
            begin_mention_scan();
        } else {
            cancel_mention_scan(id);
        }
        scanner.join();
        ASSERT_TRUE(finished);
        const auto after_cancel = finished_cpu - cancelled_cpu;
        EXPECT_LT(after_cancel, std::chrono::milliseconds(250))
            << "full scan took " << std::chrono::duration<double, std::milli>(full).count() << " ms";
    }
}

}  // namespace
}  // namespace lumaret::search_testing
