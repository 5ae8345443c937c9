/*
 * Follows shared texts from files in the application-data folder into notes of a vault. Consuming
 * offers the first usable share and leaves it in place, capturing appends its text to a note, and
 * acknowledging removes the share and answers with the next one. A receipt file beside the share
 * ties a capture to one note and its contents, which lets a repeated call be told from a new one.
 * The tests play the part of the sender by writing share files directly, and check both the
 * answers and what is left on disk.
 */
#include "shares.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/digest.h"
#include "drafts/home_fixture.h"

namespace lumaret::testing {
namespace {

namespace c = lumaret::commands;

// Asks the user to check the previous entry before saving again; expected when the receipt fits
// neither the target note nor its present text.
const std::string CHECK_PREVIOUS = "Проверьте предыдущую запись перед повторным сохранением.";

class Shares : public HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        vault_ = make_vault("Vault").string();
    }

    CommandAnswer consume() {
        return call_handler(c::cmd_consume_pending_share, "consume_pending_share", json::Object{});
    }
    CommandAnswer acknowledge(const std::string& id) {
        return call_handler(c::cmd_acknowledge_share, "acknowledge_share", args_of({{"id", id}}));
    }
    // The default share_id becomes a JSON null, which stands for a capture that belongs to no
    // share.
    CommandAnswer capture(const std::string& target, const std::string& text,
                          json::Value share_id = nullptr) {
        return call_handler(
            c::cmd_append_quick_capture, "append_quick_capture",
            args_of(
                {{"shareId", share_id}, {"vaultPath", vault_}, {"targetRelPath", target}, {"text", text}}));
    }
    void share(const std::string& name, const std::string& text) { write_file(data_dir() / name, text); }
    // The id of a share answer, or "null".
    static std::string id_of(const CommandAnswer& answer) {
        EXPECT_TRUE(answer.ok) << answer.error;
        json::Value value = answer.value();
        // No share name reads "null", so an empty queue can be compared in the same way as an id.
        return value.is_null() ? "null" : value.find("id")->as_string();
    }
    fs::path note(const std::string& rel) const { return fs::path(vault_) / rel; }

    std::string vault_;
};

TEST_F(Shares, ShareNamesFollowTheirPatternExactly) {
    // The fixed parts take 14 and 4 bytes, so 101 more make 119, which passes, and 102 make 120,
    // which does not. The part after the underscore may be empty, but a dot or a non-ASCII letter
    // in it is refused, as is a slash anywhere.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"pending_share.txt", true},
        {"pending_share_.txt", true},
        {"pending_share_a1.txt", true},
        {"pending_share_A-z_9.txt", true},
        {"pending_share_" + std::string(101, 'x') + ".txt", true},  // 119 bytes
        {"pending_share_" + std::string(102, 'x') + ".txt", false},
        {"pending_share_a.b.txt", false},
        {"Pending_share.txt", false},
        {"pending_share_x.txt.receipt", false},
        {"pending_share_x.TXT", false},
        {"pending_share_ä.txt", false},
        {"pending_share", false},
        {"../pending_share.txt", false},
        {"pending_share.txt/", false},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(shares::is_share_name(name), expected) << name;
    }
}

TEST_F(Shares, ConsumeOffersTheFirstNonBlankShareAndRemovesNothing) {
    EXPECT_EQ(consume().body, "null") << "no application-data folder yet";

    share("pending_share.txt", "");
    share("pending_share_a.txt", " \n\t ");
    share("pending_share_b.txt", "hello");
    // This folder has a valid share name and the next file has a dot too many. Both sort before
    // pending_share_b.txt, so either would be answered first if it were not passed over.
    fs::create_directories(data_dir() / "pending_share_0.txt");
    share("pending_share_1.b.txt", "not a share name");
    // The second round must give the same answer, since consuming does not advance the queue.
    for (int i = 0; i < 2; ++i) {
        CommandAnswer answer = consume();
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(answer.body, R"({"id":"pending_share_b.txt","text":"hello"})");
    }
    EXPECT_TRUE(fs::exists(data_dir() / "pending_share.txt"));
}

TEST_F(Shares, AcknowledgingWalksTheQueueInByteOrder) {
    // Written out of order on purpose, so that the sequence of creation cannot pass for the
    // expected one.
    for (const std::string name : {"pending_share_a.txt", "pending_share_Z.txt", "pending_share__.txt",
                                   "pending_share_9.txt", "pending_share_-.txt", "pending_share.txt"}) {
        share(name, "text of " + name);
    }
    // The bytes that decide are '.' (0x2E) against '_' (0x5F) after "pending_share", then '-'
    // (0x2D), '9' (0x39), 'Z' (0x5A), '_' (0x5F) and 'a' (0x61). A locale-aware or case-blind sort
    // would give another order.
    const std::vector<std::string> order = {"pending_share.txt",   "pending_share_-.txt",
                                            "pending_share_9.txt", "pending_share_Z.txt",
                                            "pending_share__.txt", "pending_share_a.txt"};
    // One consume starts the walk; from here each acknowledge answer supplies the next id.
    ASSERT_EQ(id_of(consume()), order[0]);
    for (size_t i = 0; i < order.size(); ++i) {
        std::string next = i + 1 < order.size() ? order[i + 1] : "null";
        CommandAnswer answer = acknowledge(order[i]);
        EXPECT_EQ(id_of(answer), next);
        EXPECT_FALSE(fs::exists(data_dir() / order[i]));
    }
    // A share that is already gone is no error: the answer is simply the next one.
    share("pending_share_x.txt", "late");
    EXPECT_EQ(id_of(acknowledge("pending_share_a.txt")), "pending_share_x.txt");
}

TEST_F(Shares, AnIdThatIsNoShareNameRemovesNothing) {
    share("pending_share.txt", "kept");
    // A real file that is no share: its id must be refused by name, since a check for existence
    // alone would let it be removed.
    write_file(data_dir() / "settings.json", "{}");
    for (const std::string id : {"../pending_share.txt", "settings.json", "pending_share.txt.receipt", ""}) {
        EXPECT_EQ(acknowledge(id).error, "Invalid share") << id;
    }
    EXPECT_TRUE(fs::exists(data_dir() / "settings.json"));
    EXPECT_EQ(id_of(consume()), "pending_share.txt");
}

TEST_F(Shares, AShareThatCannotBeReadNeverHoldsUpTheOthers) {
    // The bytes 0xFF and 0xFE never occur in UTF-8, so this share cannot be read as text.
    share("pending_share_a.txt", std::string("broken \xff\xfe text"));
    write_file(root() / "elsewhere.txt", "reached through a link");
    fs::create_directories(data_dir());
    // The link has a valid name and a readable target, yet it is passed over because it is not a
    // regular file itself.
    fs::create_symlink(root() / "elsewhere.txt", data_dir() / "pending_share_b.txt");
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open in consume
    // would hang here.
    ASSERT_EQ(::mkfifo((data_dir() / "pending_share_c.txt").c_str(), 0600), 0);
    share("pending_share_d.txt", "readable");

    CommandAnswer answer = consume();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.body, R"({"id":"pending_share_d.txt","text":"readable"})");
    // The broken one stays for the user to look at.
    EXPECT_TRUE(fs::exists(data_dir() / "pending_share_a.txt"));
    // Three entries with valid names are still in the folder, but none can be offered, so the
    // queue counts as empty.
    EXPECT_EQ(id_of(acknowledge("pending_share_d.txt")), "null");
}

TEST_F(Shares, CapturedLinesFollowTheNotesLastLine) {
    struct Case {
        std::string current;
        std::string text;
        std::string expected;
    };
    // The text is trimmed at both ends, including the wide space U+3000. A newline goes first
    // unless the note already ends in one, so "abc" gains it, "abc\r\n" does not, and an empty
    // note starts with a blank line. Empty text still gives a timed line.
    const std::vector<Case> cases = {
        {"", "  call back  ", "\n- 09:05 call back\n"},
        {"abc", "call back", "abc\n- 09:05 call back\n"},
        {"abc\n", "call back", "abc\n- 09:05 call back\n"},
        {"abc\r\n", "call back", "abc\r\n- 09:05 call back\n"},
        {"abc", "", "abc\n- 09:05 \n"},
        {"abc", "\u3000idea\n", "abc\n- 09:05 idea\n"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(shares::append_captured_line(test.current, "09:05", test.text), test.expected)
            << test.current;
    }
}

TEST_F(Shares, CaptureAppendsATimedLineToTheTargetNote) {
    // The command takes the time from the clock, so only its shape can be checked.
    const std::regex line(R"(- \d\d:\d\d call back\n)");
    CommandAnswer created = capture("Inbox", "  call back  ");
    ASSERT_TRUE(created.ok) << created.error;
    auto content = created.value();
    // The extension is added to a bare name; further down, Plan.MD already has one and keeps its
    // spelling.
    EXPECT_EQ(content.find("path")->as_string(), "Inbox.md");
    std::string text = read_file(note("Inbox.md"));
    EXPECT_EQ(content.find("content")->as_string(), text);
    EXPECT_GT(content.find("modified_ms")->as_uint(), 0u);
    ASSERT_EQ(text.substr(0, 1), "\n");
    EXPECT_TRUE(std::regex_match(text.substr(1), line)) << text;

    write_file(note("Ideas/Plan.MD"), "abc");
    CommandAnswer appended = capture("Ideas/Plan.MD", "call back");
    ASSERT_TRUE(appended.ok) << appended.error;
    EXPECT_EQ(appended.value().find("path")->as_string(), "Ideas/Plan.MD");
    text = read_file(note("Ideas/Plan.MD"));
    // The first 4 bytes are the old "abc" and the newline added after it; the rest must be exactly
    // one captured line.
    EXPECT_TRUE(std::regex_match(text.substr(4), line)) << text;
    EXPECT_EQ(text.substr(0, 4), "abc\n");

    // A folder that does not exist yet is made.
    ASSERT_TRUE(capture("Journal/2024/Today", "x").ok);
    EXPECT_TRUE(fs::exists(note("Journal/2024/Today.md")));

    EXPECT_EQ(capture("../outside", "x").error, "Invalid path traversal");
    EXPECT_FALSE(fs::exists(root() / "outside.md"));
}

TEST_F(Shares, ASharesCaptureIsWrittenOnceEvenWhenRepeated) {
    share("pending_share_a1.txt", "shared text");
    CommandAnswer first = capture("Inbox", "shared text", "pending_share_a1.txt");
    ASSERT_TRUE(first.ok) << first.error;
    const std::string once = read_file(note("Inbox.md"));

    // The receipt names the note and its text before and after the capture.
    std::string receipt = read_file(data_dir() / "pending_share_a1.txt.receipt");
    // Three digests separated by spaces: the note's full path, its text before and its text after.
    // The note did not exist yet, so the middle one is the digest of empty text.
    EXPECT_EQ(receipt, sha256_hex(note("Inbox.md").string()) + " " + sha256_hex("") + " " + sha256_hex(once));

    // The same call again (the front-end retried after a lost answer) adds nothing.
    CommandAnswer again = capture("Inbox", "shared text", "pending_share_a1.txt");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value().find("content")->as_string(), once);
    // The note still matches the receipt's last digest, which marks the capture as done.
    EXPECT_EQ(read_file(note("Inbox.md")), once);

    // After the user edited the note, a repeat cannot tell what happened and asks to check.
    write_file(note("Inbox.md"), once + "edited by hand\n");
    EXPECT_EQ(capture("Inbox", "shared text", "pending_share_a1.txt").error, CHECK_PREVIOUS);
    // So does a capture of this share into another note.
    EXPECT_EQ(capture("Other", "shared text", "pending_share_a1.txt").error, CHECK_PREVIOUS);
    // The path digest differs, and the refusal comes before the other note is created.
    EXPECT_FALSE(fs::exists(note("Other.md")));

    // Once acknowledged, the share is gone with its receipt, and a late capture changes nothing.
    EXPECT_EQ(id_of(acknowledge("pending_share_a1.txt")), "null");
    EXPECT_FALSE(fs::exists(data_dir() / "pending_share_a1.txt.receipt"));
    // With the share file gone the capture is refused, so the line cannot be added a second time.
    // An id that is no share name gets this same answer here, not the "Invalid share" of
    // acknowledge.
    EXPECT_EQ(capture("Inbox", "shared text", "pending_share_a1.txt").error, "Share no longer pending");
    EXPECT_EQ(read_file(note("Inbox.md")), once + "edited by hand\n");
    EXPECT_EQ(capture("Inbox", "x", "../pending_share.txt").error, "Share no longer pending");
}

TEST_F(Shares, ACaptureWhoseNoteWriteFailedIsMadeOnTheNextAttempt) {
    share("pending_share.txt", "retry me");
    write_file(note("Inbox.md"), "before\n");
    // A note without write permission is never replaced, so the write fails after the receipt.
    ASSERT_EQ(::chmod(note("Inbox.md").c_str(), 0444), 0);
    CommandAnswer failed = capture("Inbox", "retry me", "pending_share.txt");
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("permission denied"), std::string::npos) << failed.error;
    EXPECT_EQ(read_file(note("Inbox.md")), "before\n");
    // The receipt is there although the note is unchanged, so its presence alone does not prove
    // that the line was written.
    EXPECT_TRUE(fs::exists(data_dir() / "pending_share.txt.receipt"));

    ASSERT_EQ(::chmod(note("Inbox.md").c_str(), 0644), 0);
    // The note still has the text from before the capture, so the retry can tell that nothing was
    // added and appends the line.
    CommandAnswer retried = capture("Inbox", "retry me", "pending_share.txt");
    ASSERT_TRUE(retried.ok) << retried.error;
    std::string text = read_file(note("Inbox.md"));
    // The whole text must match, so a line added twice would fail here.
    EXPECT_TRUE(std::regex_match(text, std::regex("before\n- \\d\\d:\\d\\d retry me\n"))) << text;
    // Now the line is in place, and one more call succeeds without touching the text.
    EXPECT_TRUE(capture("Inbox", "retry me", "pending_share.txt").ok);
    EXPECT_EQ(read_file(note("Inbox.md")), text);
}

}  // namespace
}  // namespace lumaret::testing
