// The path guard, the relative form, the linked-path refusal, the file filters, the hidden-name
// walk and the limited read.

#include "vault/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "common/os_error.h"
#include "platform/fs.h"
#include "vault_fixture.h"

namespace lumaret::vault {
namespace {

using vault_testing::TempVault;
using vault_testing::write_file;

struct GuardCase {
    // A std::string rather than a C string, so that a case can hold a NUL byte; that case passes
    // its length of 6, since the literal would otherwise end after "a".
    std::string rel;
    std::string expected;  // the resolved path below "/v", or the error text
    bool ok;
};

TEST(PathGuard, ResolvesOrRefusesEachFormWithItsExactText) {
    const std::string ABS(ABSOLUTE_PATH_REFUSED), TRAV(INVALID_PATH_TRAVERSAL), ESC(PATH_ESCAPES_VAULT_ROOT),
        CTRL(PATH_HAS_CONTROL_CHARACTER);
    // Where a drive letter stands decides the message. "C:/a.md" is absolute, "C:a.md" without a
    // slash counts as traversal, and "notes/C:x.md" with the drive further in escapes the root. A
    // lone leading slash is traversal, but a server with a share, such as "//server/share/a.md",
    // is absolute. Both kinds of slash give the same answer in each pair listed.
    const GuardCase cases[] = {
        {"notes/daily/a.md", "/v/notes/daily/a.md", true},
        {"notes\\daily\\a.md", "/v/notes/daily/a.md", true},
        {"./a.md", "/v/a.md", true},
        {"a//b.md", "/v/a/b.md", true},
        {"a/./b.md", "/v/a/b.md", true},
        {"notes/", "/v/notes", true},
        {"", "/v", true},
        {"./.", "/v", true},
        // Dot entries and names made only of dots beyond ".." are plain names to the guard.
        {".lumaret/history/x", "/v/.lumaret/history/x", true},
        {"a/.../b.md", "/v/a/.../b.md", true},
        {"//server", TRAV, false},
        {"a/../b.md", TRAV, false},
        {"../b.md", TRAV, false},
        {"a/..", TRAV, false},
        {"/a.md", TRAV, false},
        {"\\a.md", TRAV, false},
        {"C:a.md", TRAV, false},
        {"C:", TRAV, false},
        {"C:/a.md", ABS, false},
        {"C:\\a.md", ABS, false},
        {"z:/", ABS, false},
        {"//server/share/a.md", ABS, false},
        {"\\\\server\\share\\a.md", ABS, false},
        {"//?/C:/a.md", ABS, false},
        {"//./COM1", ABS, false},
        {"notes/C:x.md", ESC, false},
        {"notes\\C:x.md", ESC, false},
        // The component walk runs to its end before the root test.
        {"notes/C:x/../a.md", TRAV, false},
        {std::string("a\0b.md", 6), CTRL, false},
        {"a\nb.md", CTRL, false},
        {"a\tb.md", CTRL, false},
        {"a\x7f.md", CTRL, false},
        {"a\xC2\x85.md", CTRL, false},
    };
    for (const GuardCase& c : cases) {
        auto resolved = resolve_vault_path("/v", c.rel);
        if (c.ok) {
            ASSERT_TRUE(resolved.ok()) << c.rel << ": " << resolved.message();
            // The native strings are compared because comparing path objects goes component by
            // component, so "/v/a//b.md" would pass for "/v/a/b.md".
            EXPECT_EQ(resolved->native(), c.expected) << c.rel;
        } else {
            // This stops the test before the message is read from a result that holds a path
            // instead.
            ASSERT_FALSE(resolved.ok()) << c.rel << " resolved to " << resolved->native();
            EXPECT_EQ(resolved.message(), c.expected) << c.rel;
        }
    }
}

TEST(PathGuard, NeverTouchesTheDisk) {
    // A vault that does not exist resolves the same way: the guard reads text only.
    auto resolved = resolve_vault_path("/nonexistent/vault", "a/b.md");
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved->native(), "/nonexistent/vault/a/b.md");
}

TEST(VaultRelativePath, KeepsPlainNamesJoinedWithSlashes) {
    // Components that are not plain names are dropped, not resolved: "/v/a/../b.md" gives "a/b.md"
    // and not "b.md". A path outside the root keeps all its names and loses only the leading
    // slash. The byte 0xFF is not valid UTF-8 and becomes U+FFFD, written as EF BF BD.
    const std::pair<std::string, std::string> cases[] = {
        {"/v/a/b.md", "a/b.md"},
        {"/v", ""},
        {"/v/", ""},
        {"/v/a/./b.md", "a/b.md"},
        {"/v/a/../b.md", "a/b.md"},
        {"/other/x/y.md", "other/x/y.md"},
        {"/vault2/x.md", "vault2/x.md"},  // "/v" is not a component prefix of "/vault2"
        {"/v/bad\xFFname.md", "bad\xEF\xBF\xBDname.md"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(vault_relative_path("/v", path), expected) << path;
    }
}

class LinkedPath : public TempVault {};

TEST_F(LinkedPath, RefusesLinksOnlyAndReportsUnreadablePaths) {
    write_file(vault() / "a.md", "x");
    std::filesystem::create_directory(vault() / "dir");
    std::filesystem::create_symlink(vault() / "a.md", vault() / "link.md");
    std::filesystem::create_symlink(vault() / "dir", vault() / "dirlink");
    std::filesystem::create_symlink(vault() / "gone", vault() / "dangling");

    EXPECT_TRUE(refuse_linked_path(vault() / "a.md").ok());
    EXPECT_TRUE(refuse_linked_path(vault() / "dir").ok());
    // A missing path passes, so the check can be made on a target that is yet to be created.
    EXPECT_TRUE(refuse_linked_path(vault() / "missing").ok());
    // Looking below a plain file fails with "not a directory" instead of "not found", and this too
    // counts as nothing there.
    EXPECT_TRUE(refuse_linked_path(vault() / "a.md" / "below-a-file").ok());
    // What the link leads to makes no difference: a file, a folder and nothing at all are refused
    // with the same text.
    for (const char* name : {"link.md", "dirlink", "dangling"}) {
        auto refused = refuse_linked_path(vault() / name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.message(), "Refusing linked path: " + (vault() / name).string());
    }
    // Only the path itself is tested, not the folders on the way.
    EXPECT_TRUE(refuse_linked_path(vault() / "dirlink" / "inside").ok());

    // Linux file systems commonly limit a name to 255 bytes, so 300 makes the lookup itself fail.
    // Such an error must be reported, since it leaves open whether the path is a link.
    std::filesystem::path too_long = vault() / std::string(300, 'n');
    auto unreadable = refuse_linked_path(too_long);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.message(), too_long.string() + ": File name too long (os error 36)");
}

TEST(FileFilters, MarkdownExtension) {
    for (const char* yes : {"a.md", "a.MD", "dir/b.Md", "a.md/"}) EXPECT_TRUE(has_md_extension(yes)) << yes;
    // ".md" has no extension because a leading dot belongs to the name, and ".." is no file name
    // at all. For "a.md.txt" only the last ending counts.
    for (const char* no : {".md", "a.mdx", "a.", "a", "..", "x/..", "a.md.txt"}) {
        EXPECT_FALSE(has_md_extension(no)) << no;
    }
}

// Both answers stand side by side so that each path is tried with and without attachments.
// Allowing attachments only adds files: no case is accepted without them and refused with them.
struct FilterCase {
    const char* path;
    bool without_attachments;
    bool with_attachments;
};

TEST(FileFilters, KnownVaultFilesUnderPortableRules) {
    // Notes, canvases and common images pass without attachments, while "report.pdf", "song.FLAC"
    // and even the image "scan.tiff" need them. The path must already be in its plain relative
    // form: "./a.md" is refused here, though the path guard resolves it. One bad component
    // anywhere refuses the whole path, as "notes./a.md" shows with its trailing dot.
    const FilterCase cases[] = {
        {"Photo.JPG", true, true},
        {"a.Canvas", true, true},
        {"notes/a.md", true, true},
        {"report.pdf", false, true},
        {"song.FLAC", false, true},
        {"scan.tiff", false, true},
        {"~$report.docx", false, false},
        {"notes.md~", false, false},
        {".hidden/a.md", false, false},
        {"a/.b.md", false, false},
        {"./a.md", false, false},
        {"../a.md", false, false},
        {"notes./a.md", false, false},
        {"name .md", true, true},  // only a component that ends with a space is refused
        {"folder /a.md", false, false},
        {"System Volume Information/x.png", false, false},
        {"$RECYCLE.BIN/x.md", false, false},
        {"a:b.md", false, false},
        {"a\\b.md", false, false},
        {"archive.zip", false, false},
        {"notes/README", false, false},
        {"/abs/a.md", false, false},
        {"bad\xFF.md", false, false},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(is_known_vault_file(c.path, false), c.without_attachments) << c.path;
        EXPECT_EQ(is_known_vault_file(c.path, true), c.with_attachments) << c.path;
    }
}

TEST(FileFilters, LocalRulesAcceptNamesOnlyWindowsForbids) {
    // Trying the same path under both rule sets shows that the name alone causes the refusal.
    // Attachments are allowed in both calls, so "doc:1.pdf" cannot fail for its type.
    for (const char* path : {"a:b.md", "notes./a.md", "folder /a.md", "doc:1.pdf"}) {
        EXPECT_FALSE(is_known_vault_file(path, true, NameRules::Portable)) << path;
        EXPECT_TRUE(is_known_vault_file(path, true, NameRules::Local)) << path;
    }
    // Local rules lift only the limits on names. A backslash stays refused, which fits the path
    // guard reading it as a separator, and so do hidden, system and temporary names.
    for (const char* path : {"a\\b.md", ".hidden/a.md", "System Volume Information/x.png", "~$x.docx"}) {
        EXPECT_FALSE(is_known_vault_file(path, true, NameRules::Local)) << path;
    }
}

TEST(FileFilters, OpenableAttachments) {
    // Windows device names are refused in any letter case, before any extension and as a folder
    // too. "COM" needs exactly one digit after it, so "COM.pdf" and "COM10.pdf" pass, while "LPT"
    // with a superscript two (C2 B2) does not. The name with U+202E would be displayed as
    // "eviltxt.pdf" although it ends in ".txt". Its literal is split because the "f" after \xAE
    // would otherwise be read as part of the hex escape.
    const std::pair<const char*, bool> cases[] = {
        {"docs/report.pdf", true},
        {"docs/COM10.pdf", true},
        {"docs/COM.pdf", true},
        {"note.md", false},
        {"photo.png", false},
        {"board.canvas", false},
        {"docs/CON.pdf", false},
        {"docs/com1.txt", false},
        {"docs/LPT\xC2\xB2.pdf", false},
        {"docs/nul .pdf", false},
        {"docs/conout$.pdf", false},
        {"CON/report.pdf", false},
        {"docs/what?.pdf", false},
        {"docs/a|b.pdf", false},
        {"docs/a\x01.pdf", false},
        {"docs/a\xC2\x9F.pdf", false},
        {"docs/evil\xE2\x80\xAE"
         "fdp.txt",
         false},                              // U+202E
        {"docs/iso\xE2\x81\xA6.pdf", false},  // U+2066
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(is_openable_attachment(path), expected) << path;
    }
}

class VisibleWalk : public TempVault {};

// Collecting into a set makes the result independent of the order in which the system lists a
// folder.
std::set<std::string> visible_relative_paths(const std::filesystem::path& root) {
    platform::DirWalk walk(root);
    std::set<std::string> out;
    // An empty optional ends the walk, whereas an item that holds an error does not; it is
    // recorded as a failure and the loop goes on.
    while (auto item = next_visible_entry(walk)) {
        EXPECT_TRUE(item->ok()) << item->message();
        if (item->ok()) out.insert(vault_relative_path(root, item->value().path));
    }
    return out;
}

TEST_F(VisibleWalk, SkipsDotNamesAtAnyDepthAndNeverEntersLinks) {
    write_file(vault() / ".lumaret/history/a.md/1.bak", "x");
    write_file(vault() / ".git/config", "x");
    write_file(vault() / "a.md", "x");
    write_file(vault() / "sub/.hidden.md", "x");
    write_file(vault() / "sub/b.md", "x");
    write_file(root() / "outside/secret.md", "x");
    std::filesystem::create_symlink(root() / "outside", vault() / "link");

    // The walk root comes first and has the empty relative path. "link" is listed as an entry, but
    // the absence of "link/secret.md" shows that it was not entered. A hidden folder takes
    // everything below it along, so nothing from .git appears.
    EXPECT_EQ(visible_relative_paths(vault()),
              (std::set<std::string>{"", "a.md", "sub", "sub/b.md", "link"}));

    // A walk root whose own name begins with "." is still walked.
    write_file(root() / ".dotvault/n.md", "x");
    EXPECT_EQ(visible_relative_paths(root() / ".dotvault"), (std::set<std::string>{"", "n.md"}));
}

TEST_F(VisibleWalk, ReportsKindsAndGoesOnAfterAnError) {
    write_file(vault() / "a.md", "x");
    write_file(vault() / "locked/x.md", "x");
    write_file(vault() / "later/y.md", "x");
    ASSERT_EQ(::mkfifo((vault() / "pipe").c_str(), 0600), 0);
    // The link leads to a plain file in the same folder, so following it would give File instead
    // of Symlink.
    std::filesystem::create_symlink("a.md", vault() / "ln");

    std::map<std::string, platform::EntryKind> kinds;
    platform::DirWalk walk(vault());
    // This uses the walk directly, without the filter for hidden names, because the kinds come
    // from the walk itself.
    while (auto item = walk.next()) {
        ASSERT_TRUE(item->ok());
        kinds[vault_relative_path(vault(), item->value().path)] = item->value().kind;
    }
    EXPECT_EQ(kinds["a.md"], platform::EntryKind::File);
    EXPECT_EQ(kinds["locked"], platform::EntryKind::Directory);
    EXPECT_EQ(kinds["pipe"], platform::EntryKind::Other);
    EXPECT_EQ(kinds["ln"], platform::EntryKind::Symlink);

    // A folder that vanishes between being listed and being entered is an error; the walk goes on.
    platform::DirWalk racing(vault());
    std::vector<std::string> errors;
    std::set<std::string> seen;
    while (auto item = racing.next()) {
        if (!item->ok()) {
            errors.push_back(item->message());
            continue;
        }
        // The walk has handed out the folder but not yet opened it, so removing it now makes the
        // later attempt to enter it fail. The path therefore turns up in both lists: first as
        // seen, then as an error.
        if (item->value().name == "locked") std::filesystem::remove_all(vault() / "locked");
        seen.insert(vault_relative_path(vault(), item->value().path));
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], (vault() / "locked").string() + ": No such file or directory (os error 2)");
    EXPECT_EQ(seen.count("later/y.md"), 1u);
}

class LimitedRead : public TempVault {};

TEST_F(LimitedRead, ReturnsFilesUpToTheLimitAndRefusesLarger) {
    write_file(vault() / "ten", "0123456789");
    write_file(vault() / "eleven", "0123456789A");
    write_file(vault() / "empty", "");

    // There are three outcomes: an error, success without a value for a file over the limit, and
    // success with the text. The two stars unwrap the result and then the optional. Ten bytes with
    // a limit of 10 still fit.
    auto ten = read_file_limited(std::move(platform::open_regular_for_read(vault() / "ten")).value(), 10);
    ASSERT_TRUE(ten.ok());
    ASSERT_TRUE(ten->has_value());
    EXPECT_EQ(**ten, "0123456789");

    auto eleven =
        read_file_limited(std::move(platform::open_regular_for_read(vault() / "eleven")).value(), 10);
    ASSERT_TRUE(eleven.ok());
    // One byte too many is not an error, and no shortened text is returned, so a caller has to
    // test for the value after testing for success.
    EXPECT_FALSE(eleven->has_value());

    // Even a limit of 0 admits an empty file. The answer is an empty text, which must not be
    // confused with the missing value of a file that is too large.
    auto empty = read_file_limited(std::move(platform::open_regular_for_read(vault() / "empty")).value(), 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->value(), "");

    // A read error is handed on (a folder opened directly cannot be read).
    platform::UniqueFd folder(::open(vault().c_str(), O_RDONLY | O_DIRECTORY));
    auto failed = read_file_limited(std::move(folder), 10);
    ASSERT_FALSE(failed.ok());
    // The message names no path, since the function is given only a descriptor; a caller that
    // wants the path in it has to add it.
    EXPECT_EQ(failed.message(), "Is a directory (os error 21)");
}

TEST_F(LimitedRead, SpecialFilesAreNeverOpenedForReading) {
    ASSERT_EQ(::mkfifo((vault() / "pipe").c_str(), 0600), 0);
    // Opening a FIFO for reading would block until a writer came; it must fail at once instead.
    auto opened = platform::open_regular_for_read(vault() / "pipe");
    ASSERT_FALSE(opened.ok());
    // A FIFO is refused with the platform layer's own text, while a folder below gets the system's
    // error.
    EXPECT_EQ(opened.message(), platform::NOT_A_REGULAR_FILE);
    auto folder = platform::open_regular_for_read(vault());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.message(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace lumaret::vault
