// The checked write through the command dispatch: when the disk text is kept as a conflict copy,
// when it is simply overwritten, and what it does during a backup.

#include "vault/checked_write.h"

#include <future>
#include <thread>

#include "common/time.h"
#include "fixture.h"
#include "platform/fs.h"
#include "sync/conflicts.h"
#include "vault/file_lock.h"

namespace lumaret::vault {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Runs the note-saving command against real files in a fresh vault and judges it by what is left
// on disk. Most tests put a text on disk, save through `write_checked` with an expected text, then
// read back the note, any "(external <ms>)" copy beside it and the conflict registry. A save
// answers JSON null when no copy was made and the copy's vault-relative path when one was. Two
// tests go below the command: one injects a fixed clock into the write, the other checks the
// copy's name alone.
class CheckedWriteTest : public testing::RecordingHomeTest {
protected:
    void SetUp() override {
        RecordingHomeTest::SetUp();
        vault_ = make_vault("Vault");
    }

    // Leaving `expected` empty omits the key from the arguments, while a JSON null sends it
    // explicitly. The two reach the command differently, so the tests cover both.
    testing::CommandAnswer write_checked(const std::string& rel, const std::string& content,
                                         std::optional<json::Value> expected) {
        json::Value arguments = testing::args_of({{"vaultPath", json::Value(vault_.string())},
                                                  {"relPath", json::Value(rel)},
                                                  {"content", json::Value(content)}});
        if (expected) {
            arguments.set("expected", *expected);
        }
        return testing::call_command("write_checked", arguments);
    }

    // Files in a folder whose names start with a prefix.
    std::vector<std::string> names_starting(const fs::path& folder, std::string_view prefix) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string name = entry.path().filename().string();
            if (name.starts_with(prefix)) {
                out.push_back(name);
            }
        }
        return out;
    }

    fs::path vault_;
};

// Each case ends with "new" on disk and no copy, by one of three routes: no text was expected, the
// disk already holds the expected or the new text, or there is no file to lose. With "new" on disk
// and "base" expected, the texts differ, yet a copy would preserve nothing that the note does not
// hold.
TEST_F(CheckedWriteTest, OverwritesWithoutACopyWhenNothingWasLost) {
    struct Case {
        const char* what;
        std::optional<std::string> on_disk;  // none: no file
        std::optional<json::Value> expected;
    };
    const Case cases[] = {
        {"no expectation, changed on disk", "someone else's text", std::nullopt},
        {"an explicit null expectation", "someone else's text", json::Value(nullptr)},
        {"the expected text on disk", "base", json::Value("base")},
        {"the new text already on disk", "new", json::Value("base")},
        {"no file yet", std::nullopt, json::Value("base")},
        {"not UTF-8 and no expectation", std::string("caf\xe9"), std::nullopt},
    };
    for (const Case& c : cases) {
        const fs::path note = vault_ / "Deep" / "Folder" / "Note.md";
        // Removing the whole tree gives each case a clean start. In the "no file yet" case the
        // parent folders are gone too, so the write has to create `Deep/Folder` itself.
        fs::remove_all(vault_ / "Deep");
        if (c.on_disk) {
            write_file(note, *c.on_disk);
        }
        auto answer = write_checked("Deep/Folder/Note.md", "new", c.expected);
        ASSERT_TRUE(answer.ok) << c.what << ": " << answer.error;
        EXPECT_EQ(answer.body, "null") << c.what;
        EXPECT_EQ(read_file(note), "new") << c.what;
        EXPECT_EQ(names_starting(note.parent_path(), "Note (").size(), 0u) << c.what;
    }
    // One check after the loop covers all cases, because nothing in the loop removes `.lumaret`.
    EXPECT_FALSE(fs::exists(vault_ / ".lumaret" / "conflicts.json"));
}

// The comparison is exact: a text that differs from the expected one just by CRLF against LF still
// counts as changed and is kept as a copy.
TEST_F(CheckedWriteTest, KeepsAChangedDiskTextAsARegisteredConflictCopy) {
    struct Case {
        const char* what;
        std::string on_disk;
        std::string expected;
    };
    const Case cases[] = {
        {"edited by another program", "their edit", "base"},
        {"only the line ends differ", "line one\r\nline two\r\n", "line one\nline two\n"},
    };
    for (const Case& c : cases) {
        fs::remove_all(vault_ / "Projects");
        // Dropping the registry as well keeps the later count at one entry per case.
        fs::remove_all(vault_ / ".lumaret");
        write_file(vault_ / "Projects" / "Ideas.md", c.on_disk);
        const uint64_t before = now_unix_ms();
        // The path is sent with a backslash on purpose: the returned copy and the registered
        // original must both come back with forward slashes.
        auto answer = write_checked("Projects\\Ideas.md", "mine", json::Value(c.expected));
        ASSERT_TRUE(answer.ok) << c.what << ": " << answer.error;
        const std::string copy = answer.value().as_string();
        ASSERT_EQ(copy.rfind("Projects/Ideas (external ", 0), 0u) << c.what << ": " << copy;
        ASSERT_TRUE(copy.ends_with(").md")) << copy;
        // The prefix "Projects/Ideas (external " is 25 characters long and the ending ").md" is 4,
        // so what lies between is the millisecond stamp. Changing the note's name or folder means
        // changing the 25.
        const uint64_t stamp = std::stoull(copy.substr(25, copy.size() - 25 - 4));
        EXPECT_GE(stamp, before);
        EXPECT_EQ(read_file(vault_ / copy), c.on_disk) << c.what;
        EXPECT_EQ(read_file(vault_ / "Projects" / "Ideas.md"), "mine") << c.what;

        auto registered = sync::read_conflict_list(vault_);
        ASSERT_TRUE(registered.ok()) << registered.message();
        ASSERT_EQ(registered->size(), 1u) << c.what;
        EXPECT_EQ(registered->front().original, "Projects/Ideas.md");
        EXPECT_EQ(registered->front().copy, copy);
    }
}

// Without synchronisation configured, a conflict copy made by a checked write still counts: moving
// either file away would orphan the registered pair, so rename refuses until the user resolves it.
TEST_F(CheckedWriteTest, ARenameWaitsForTheConflictToBeResolved) {
    write_file(vault_ / "Ideas.md", "their edit");
    auto answer = write_checked("Ideas.md", "mine", json::Value("base"));
    ASSERT_TRUE(answer.ok) << answer.error;
    const std::string copy = answer.value().as_string();
    // Both halves of the pair are tried. A refused rename moves nothing, so the second round
    // starts from the same files as the first.
    for (const std::string& from : {std::string("Ideas.md"), copy}) {
        auto renamed = testing::call_command("rename_entry",
                                             testing::args_of({{"vaultPath", json::Value(vault_.string())},
                                                               {"oldRelPath", json::Value(from)},
                                                               {"newRelPath", json::Value("Moved.md")},
                                                               {"updateLinks", json::Value(false)}}));
        EXPECT_FALSE(renamed.ok) << from;
        EXPECT_EQ(renamed.error, "LUMARET_PENDING_MOVE_CONFLICT") << from;
    }
    EXPECT_EQ(read_file(vault_ / "Ideas.md"), "mine");
    EXPECT_FALSE(fs::exists(vault_ / "Moved.md"));
}

// These saves must fail and leave the note's bytes alone, which the checks after the loop confirm.
// The README case is the one that leaves something behind: its copy is written before registration
// is refused, so exactly one copy with the outside text remains.
TEST_F(CheckedWriteTest, FailsWithoutWritingTheNote) {
    write_file(vault_ / "latin1.md", std::string("caf\xe9"));
    write_file(vault_ / "README", "their edit");
    fs::create_directories(vault_ / "folder.md");
    struct Case {
        const char* what;
        std::string rel;
        std::string error;  // a prefix of the error
    };
    const Case cases[] = {
        {"not UTF-8 with an expectation", "latin1.md", "stream did not contain valid UTF-8"},
        {"a folder at the note's path", "folder.md", ""},
        {"outside the vault", "../outside.md", "Invalid path traversal"},
        {"an absolute path", "/etc/passwd", "Invalid path traversal"},
        // The copy is named with ".md", which the registry refuses beside a note without one; the
        // copy stays so that nothing is lost, and the note keeps the disk text.
        {"a note without an extension", "README", "Invalid conflict identifier or path"},
    };
    for (const Case& c : cases) {
        auto answer = write_checked(c.rel, "mine", json::Value("base"));
        ASSERT_FALSE(answer.ok) << c.what;
        // An empty prefix matches any message, so for the folder case the check below, that some
        // error text exists, is what counts.
        EXPECT_EQ(answer.error.rfind(c.error, 0), 0u) << c.what << ": " << answer.error;
        EXPECT_FALSE(answer.error.empty()) << c.what;
    }
    EXPECT_EQ(read_file(vault_ / "latin1.md"), std::string("caf\xe9"));
    EXPECT_EQ(read_file(vault_ / "README"), "their edit");
    auto readme_copies = names_starting(vault_, "README (external ");
    ASSERT_EQ(readme_copies.size(), 1u);
    EXPECT_TRUE(readme_copies[0].ends_with(").md"));
    EXPECT_EQ(read_file(vault_ / readme_copies[0]), "their edit");
    EXPECT_FALSE(fs::exists(root() / "outside.md"));
}

TEST_F(CheckedWriteTest, ASecondConflictInTheSameMillisecondWritesNothing) {
    // The stamp is part of the copy's name, so a frozen clock makes both conflicts ask for the
    // same file name. That cannot be arranged reliably through the command, hence the direct call.
    auto fixed_clock = []() -> uint64_t { return 1712345678901; };
    write_file(vault_ / "Plan.md", "first outside edit");
    auto first = write_checked_note(vault_, "Plan.md", "mine 1", std::string("base"), fixed_clock);
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(first->value_or(""), "Plan (external 1712345678901).md");

    write_file(vault_ / "Plan.md", "second outside edit");
    // "mine 1" is what the first save left, so the second outside edit counts as a change and
    // needs a copy of its own. Its name is taken, and the write must stop there: overwriting the
    // copy would lose the first edit, and going on without one would lose the second.
    auto second = write_checked_note(vault_, "Plan.md", "mine 2", std::string("mine 1"), fixed_clock);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.message(), "Conflict copy already exists");
    EXPECT_EQ(read_file(vault_ / "Plan.md"), "second outside edit");
    EXPECT_EQ(read_file(vault_ / "Plan (external 1712345678901).md"), "first outside edit");
    EXPECT_EQ(sync::read_conflict_list(vault_)->size(), 1u);
}

// The name splits at the last dot, so "archive.tar.md" keeps "archive.tar" as its stem, and ".md"
// is all stem with no extension. A missing or non-UTF-8 extension becomes "md", and a non-UTF-8
// stem becomes "Note".
TEST(ConflictCopyNameTest, FillsStemTimeAndExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"Ideas.md", "Ideas (external 42).md"},
        {"Board.Canvas", "Board (external 42).Canvas"},
        {"archive.tar.md", "archive.tar (external 42).md"},
        {"README", "README (external 42).md"},
        {".md", ".md (external 42).md"},
        {"bad\xff.md", "Note (external 42).md"},
        {"note.\xff", "note (external 42).md"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(conflict_copy_name(name, 42), expected) << name;
    }
}

// During a backup's copy phase a checked write of a file that still holds the expected text goes
// ahead at once, and the backup copies the version from before the write; any other checked write
// waits until the copy phase ends.
TEST_F(CheckedWriteTest, GoesAheadDuringABackupOnlyWhileTheNoteHoldsTheExpectedText) {
    write_file(vault_ / "pinned.md", "before the backup");
    write_file(vault_ / "changed.md", "changed outside");
    auto backup = begin_backup_pinning(fs::canonical(vault_));
    ASSERT_TRUE(backup.ok()) << backup.message();

    // The save runs on another thread because one that waits for the backup would block this
    // thread, which holds the backup and has to end it.
    auto through = std::async(std::launch::async, [&] {
        return write_checked("pinned.md", "during the backup", json::Value("before the backup"));
    });
    ASSERT_EQ(through.wait_for(60s), std::future_status::ready) << "the write waited for the backup";
    EXPECT_TRUE(through.get().ok);
    EXPECT_EQ(read_file(vault_ / "pinned.md"), "during the backup");
    // The vault path now reads the new text, while the backup's own way of opening the file must
    // still yield the old one. Both checks are needed to show that the earlier version was pinned.
    auto pinned = open_for_backup(fs::canonical(vault_) / "pinned.md");
    ASSERT_TRUE(pinned.ok()) << pinned.message();
    auto pinned_text = platform::read_all_from(pinned->get());
    ASSERT_TRUE(pinned_text.ok());
    EXPECT_EQ(*pinned_text, "before the backup");

    auto waiting = std::async(std::launch::async,
                              [&] { return write_checked("changed.md", "mine", json::Value("base")); });
    // A timeout is the wanted result here: half a second without an answer shows the save is being
    // held back. The 60-second waits are just upper limits for saves that should finish.
    EXPECT_EQ(waiting.wait_for(500ms), std::future_status::timeout) << "went ahead with a changed file";
    EXPECT_EQ(read_file(vault_ / "changed.md"), "changed outside");
    { auto end_of_copy = std::move(backup).value(); }
    // The block above moved the backup out and destroyed it at its closing brace, which ends the
    // copy phase and releases the waiting save. That save then treats the file as any changed
    // note: copy first, then overwrite.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    auto answer = waiting.get();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(read_file(vault_ / answer.value().as_string()), "changed outside");
    EXPECT_EQ(read_file(vault_ / "changed.md"), "mine");
}

}  // namespace
}  // namespace lumaret::vault
