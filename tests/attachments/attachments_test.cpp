/*
 * Tests the three attachment commands: saving base64 data into the vault, reading a picture back
 * as a data URL, and opening a file with the desktop's default program. Most tests call the
 * command handlers in this process on a fresh temporary vault, then compare the answer or error
 * text and look at the disk for what was or was not written. Saving and reading work on a vault
 * that is merely named in the arguments, while opening also needs that vault to be activated
 * first. The launch itself is tested in a separate probe process with a prepared desktop setup.
 */
#include "attachments.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "common/encoding.h"
#include "drafts/home_fixture.h"
#include "support/child_process.h"

namespace lumaret::testing {
namespace {

namespace c = lumaret::commands;

// The first bytes of a real PNG picture (signature and header chunk).
const std::string PNG_BYTES("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89",
                            33);

class Attachments : public HomeTest {
protected:
    // The vault is created but not activated; tests that expect `open` to get past the vault check
    // must call `activate` themselves.
    void SetUp() override {
        HomeTest::SetUp();
        vault_ = make_vault("Vault").string();
    }

    CommandAnswer save(const std::string& folder, const std::string& name, const std::string& data) {
        return call_handler(c::cmd_save_attachment, "save_attachment",
                            args_of({{"vaultPath", vault_},
                                     {"attachmentsFolder", folder},
                                     {"fileName", name},
                                     {"dataBase64", data}}));
    }
    CommandAnswer data_url(const std::string& ref) {
        return call_handler(c::cmd_read_asset_data_url, "read_asset_data_url",
                            args_of({{"vaultPath", vault_}, {"refPath", ref}}));
    }
    // An empty `vault` stands for the fixture's own vault, so this helper cannot send an empty
    // vault path.
    CommandAnswer open(const std::string& rel, const std::string& vault = "") {
        return call_handler(c::cmd_open_attachment, "open_attachment",
                            args_of({{"vaultPath", vault.empty() ? vault_ : vault}, {"relPath", rel}}));
    }
    fs::path in_vault(const std::string& rel) const { return fs::path(vault_) / rel; }

    std::string vault_;
};

TEST_F(Attachments, SaveStoresTheDecodedBytesUnderTheChosenFolderAndName) {
    struct Case {
        std::string folder;
        std::string name;
        std::string stored;  // a regular expression for the answered path
    };
    // Blank folders and names fall back to "attachments" and a time-stamped image name. The folder
    // is trimmed, but a name that is not blank keeps its outer spaces. Separators and reserved
    // characters in a name become one underscore each, so the six before ".pdf" give six
    // underscores, and a slash in a name cannot create a subfolder.
    const std::vector<Case> cases = {
        {"", "", R"(attachments/image_\d{13}\.png)"},
        // Within the same millisecond as the case before, the name is taken and gets a second time.
        {" \t", "   ", R"(attachments/image_\d{13}(_\d{13})?\.png)"},
        {"  media/pictures ", "photo.png", "media/pictures/photo\\.png"},
        {"attachments", "a/b:c?.png", "attachments/a_b_c_\\.png"},
        {"attachments", "\"*<>|\\.pdf", "attachments/______\\.pdf"},
        {"attachments", " spaced name .png ", "attachments/ spaced name \\.png "},
    };
    for (const Case& test : cases) {
        CommandAnswer answer = save(test.folder, test.name, base64_encode(PNG_BYTES));
        ASSERT_TRUE(answer.ok) << test.name << ": " << answer.error;
        std::string stored = answer.text();
        EXPECT_TRUE(std::regex_match(stored, std::regex(test.stored))) << stored;
        // Reading through `in_vault` also proves that the answered path is relative to the vault.
        // The bytes include NULs, so a save that treated them as a C string would be cut short
        // here.
        EXPECT_EQ(read_file(in_vault(stored)), PNG_BYTES) << stored;
    }
}

TEST_F(Attachments, SaveRefusesPathsOutsideTheVault) {
    struct Case {
        std::string folder;
        std::string name;
        std::string error;
    };
    // The three messages mark different kinds of refusal: parent steps and a leading slash count
    // as traversal, a drive prefix at the start as an absolute path, and a drive prefix further in
    // as an escape. The last would pass a check that looked only at the beginning of the folder.
    const std::vector<Case> cases = {
        {"attachments", "..", "Invalid path traversal"},
        {"../elsewhere", "a.png", "Invalid path traversal"},
        {"media/../..", "a.png", "Invalid path traversal"},
        {"/tmp", "a.png", "Invalid path traversal"},
        {"C:/media", "a.png", "Absolute paths are not allowed inside vault"},
        {"media/C:x", "a.png", "Path escapes vault root"},
    };
    for (const Case& test : cases) {
        // "QUJD" is valid base64, so the error can come only from the path.
        EXPECT_EQ(save(test.folder, test.name, "QUJD").error, test.error) << test.folder << " " << test.name;
    }
    // Not even an empty attachments folder may be left behind by a refused save.
    EXPECT_TRUE(names_in(vault_).empty());
    EXPECT_TRUE(names_in(root()).size() == 1u) << "only the vault lies in the temporary root";
}

TEST_F(Attachments, SaveAcceptsOnlyStrictBase64) {
    struct Case {
        std::string data;
        std::string error;  // empty: decodes to `decoded`
        std::string decoded;
    };
    // Offsets are zero-based and symbols are given as byte values, so the line feed in
    // "QUJD\nREVG" is symbol 10 at offset 4. "QUJ=" fails because three symbols carry 18 bits for
    // two bytes, and the two spare bits of "J" (001001) are 01; in "QUI=" the "I" (001000) leaves
    // them zero. Five symbols are a wrong length since a lone last one holds only 6 bits.
    const std::vector<Case> cases = {
        {"QUJD", "", "ABC"},
        {"  QUI=\r\n", "", "AB"},  // white space at the ends only
        {"QQ==", "", "A"},
        {"", "", ""},
        {"QUJD\nREVG", "Invalid symbol 10, offset 4.", ""},
        {"QUJD REVG", "Invalid symbol 32, offset 4.", ""},
        {"QU-D", "Invalid symbol 45, offset 2.", ""},
        {"QUI", "Invalid padding", ""},
        {"QQ", "Invalid padding", ""},
        {"QUJD====", "Invalid symbol 61, offset 4.", ""},
        {"Q=I=", "Invalid symbol 61, offset 1.", ""},
        {"QUJ=", "Invalid last symbol 74, offset 2.", ""},
        {"QUJDR", "Invalid input length: 5", ""},
    };
    int n = 0;
    for (const Case& test : cases) {
        // A fresh name for each case keeps the stored path predictable; a repeated name would be
        // given a time stamp.
        std::string name = "file" + std::to_string(n++) + ".bin";
        CommandAnswer answer = save("", name, test.data);
        if (test.error.empty()) {
            ASSERT_TRUE(answer.ok) << test.data << ": " << answer.error;
            EXPECT_EQ(read_file(in_vault("attachments/" + name)), test.decoded);
        } else {
            EXPECT_EQ(answer.error, "Invalid base64 attachment: " + test.error) << test.data;
            // Bad data must be found before the file is created, or at least leave no file under
            // the requested name.
            EXPECT_FALSE(fs::exists(in_vault("attachments/" + name))) << test.data;
        }
    }
}

TEST_F(Attachments, ATakenNameGetsATimeStampedNameAndNothingIsReplaced) {
    struct Case {
        std::string name;
        std::string second;  // a regular expression
    };
    // The stamp goes before the last extension only, so "archive.tar.gz" becomes
    // "archive.tar_<stamp>.gz". The leading dot of ".env" does not start an extension, and the
    // stamp is then added at the end.
    const std::vector<Case> cases = {
        {"photo.png", R"(photo_(\d{13})\.png)"},
        {"archive.tar.gz", R"(archive\.tar_(\d{13})\.gz)"},
        {".env", R"(\.env_(\d{13}))"},
        {"README", R"(README_(\d{13}))"},
    };
    for (const Case& test : cases) {
        CommandAnswer first = save("", test.name, base64_encode("first"));
        ASSERT_TRUE(first.ok) << first.error;
        EXPECT_EQ(first.text(), "attachments/" + test.name);
        // Taken between the two saves, this is a lower bound for the stamp in the second name.
        // Both are milliseconds since the epoch, and the later check allows equality because the
        // save may finish within the same millisecond.
        uint64_t before = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::system_clock::now().time_since_epoch())
                                                    .count());
        CommandAnswer second = save("", test.name, base64_encode("second"));
        ASSERT_TRUE(second.ok) << second.error;
        std::smatch match;
        std::string stored = second.text();
        // `match` keeps iterators into this string, so it must be a named variable that lives as
        // long as the captures are read.
        std::string name = stored.substr(std::string("attachments/").size());
        ASSERT_TRUE(std::regex_match(name, match, std::regex(test.second))) << stored;
        EXPECT_GE(std::stoull(match[1]), before);
        EXPECT_EQ(read_file(in_vault("attachments/" + test.name)), "first");
        EXPECT_EQ(read_file(in_vault(stored)), "second");
    }

    // A folder under the name is taken too, and many saves of one name keep every file.
    fs::create_directories(in_vault("attachments/shot.png"));
    std::vector<std::string> stored;
    for (int i = 0; i < 5; ++i) {
        CommandAnswer answer = save("", "shot.png", base64_encode("copy " + std::to_string(i)));
        ASSERT_TRUE(answer.ok) << answer.error;
        stored.push_back(answer.text());
    }
    // The contents are compared only after all five saves. If two of them had been given the same
    // name, the earlier one would now show the later one's text.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(read_file(in_vault(stored[i])), "copy " + std::to_string(i)) << stored[i];
    }
    EXPECT_TRUE(fs::is_directory(in_vault("attachments/shot.png")));
}

TEST_F(Attachments, AFailedWriteLeavesNoTruncatedFile) {
    // The file-size limit makes the write fail half-way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write returns an error instead, and the command can report it.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit again
    // afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 64 KiB against a limit of 4 KiB makes sure the write cannot complete. The limit and the
    // signal handler are put back before any check, so that the test program's own output files
    // are not affected.
    CommandAnswer answer = save("", "big.pdf", base64_encode(std::string(64 * 1024, 'p')));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(answer.error, "Failed to write attachment: File too large (os error 27)");
    // The part written before the error must have been removed again, or a later reader would take
    // it for a complete attachment.
    EXPECT_TRUE(names_in(in_vault("attachments")).empty());
}

TEST_F(Attachments, AFolderThatCannotBeMadeIsReported) {
    write_file(in_vault("notes.md"), "a note, not a folder");
    // A regular file stands where a parent folder is needed, so creating the folder fails. The
    // checks cover the message's start and its error number suffix but leave the system's wording
    // open.
    CommandAnswer answer = save("notes.md/pictures", "a.png", "QUJD");
    EXPECT_EQ(answer.error.rfind("Failed to create attachments dir: ", 0), 0u) << answer.error;
    EXPECT_NE(answer.error.find("(os error "), std::string::npos) << answer.error;
    EXPECT_EQ(read_file(in_vault("notes.md")), "a note, not a folder");
}

TEST_F(Attachments, DataUrlOfAPictureCarriesItsTypeAndBytes) {
    write_file(in_vault("attachments/pic.png"), PNG_BYTES);
    write_file(in_vault("logo.SVG"), "<svg/>");
    write_file(in_vault("scans/scan.TIFF"), "II*");
    write_file(in_vault("photo.JPEG"), "\xff\xd8\xff");
    write_file(in_vault("pictures/img.png"), "found by walking");
    write_file(in_vault(".hidden/secret.png"), "hidden");
    write_file(in_vault("attachments/noext"), "raw");

    struct Case {
        std::string ref;
        std::string mime;
        std::string bytes;
    };
    // A reference is trimmed, and backslashes count as slashes. When the path itself leads
    // nowhere, the file name alone is searched for without regard to case, which is how
    // "elsewhere/Img.png" reaches "pictures/img.png". An exact path into a hidden folder still
    // works. The type follows the extension in either case, and unlisted ones such as TIFF get the
    // generic type.
    const std::vector<Case> cases = {
        {"attachments/pic.png", "image/png", PNG_BYTES},
        {"pic.png", "image/png", PNG_BYTES},  // tried under "attachments/"
        {"  attachments\\pic.png  ", "image/png", PNG_BYTES},
        {"logo.SVG", "image/svg+xml", "<svg/>"},
        {"scans/scan.TIFF", "application/octet-stream", "II*"},
        {"photo.JPEG", "image/jpeg", "\xff\xd8\xff"},
        {"IMG.PNG", "image/png", "found by walking"},
        {"elsewhere/Img.png", "image/png", "found by walking"},
        {".hidden/secret.png", "image/png", "hidden"},
        {"noext", "application/octet-stream", "raw"},
    };
    for (const Case& test : cases) {
        CommandAnswer answer = data_url(test.ref);
        ASSERT_TRUE(answer.ok) << test.ref << ": " << answer.error;
        EXPECT_EQ(answer.text(), "data:" + test.mime + ";base64," + base64_encode(test.bytes)) << test.ref;
    }
}

TEST_F(Attachments, DataUrlReportsWhatItCannotFind) {
    write_file(in_vault(".hidden/secret.png"), "hidden");
    write_file(root() / "outside.png", "not in the vault");
    fs::create_directories(in_vault("pictures/folder.png"));
    // "secret.png" and "../outside.png" name files that do exist, so these cases show that the
    // search skips hidden folders and stays inside the vault. The message repeats the reference as
    // it was given, with the spaces around " missing.png " intact. The loop variable is a
    // `std::string` so that each literal is converted and can be joined to the message.
    for (const std::string ref : {"secret.png", "../outside.png", " missing.png ", "folder.png", ""}) {
        EXPECT_EQ(data_url(ref).error, "Asset not found: " + ref) << ref;
    }
    // A FIFO is no file to read; it is skipped, never opened.
    fs::create_directories(in_vault("attachments"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a wrong
    // attempt would hang the test.
    ASSERT_EQ(::mkfifo(in_vault("attachments/pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(data_url("pipe.png").error, "Asset not found: pipe.png");
}

TEST_F(Attachments, OpenRefusesEverythingButAnAttachmentOfTheActiveVault) {
    // The file does not exist yet, and the answer is still "blocked" rather than "missing": the
    // active vault is checked before the disk is consulted.
    EXPECT_EQ(open("docs/report.pdf").error, "attachment_blocked") << "no vault is open";

    // These entries exist on disk, so their cases below are refused for what they are and not
    // because they are absent.
    write_file(in_vault("docs/report.pdf"), "%PDF-1.4\n");
    write_file(in_vault("note.md"), "# note");
    write_file(in_vault("photo.png"), PNG_BYTES);
    write_file(in_vault(".git/x.pdf"), "%PDF-1.4\n");
    write_file(in_vault("docs/.hidden.pdf"), "%PDF-1.4\n");
    fs::create_directory_symlink(in_vault("docs"), in_vault("linked"));
    fs::create_symlink(in_vault("docs/report.pdf"), in_vault("docs/alias.pdf"));
    fs::create_directories(in_vault("docs/folder.pdf"));
    ASSERT_EQ(::mkfifo(in_vault("docs/pipe.pdf").c_str(), 0600), 0);
    activate(vault_);

    struct Case {
        std::string rel;
        std::string code;
    };
    // "Blocked" takes precedence over "missing": "a//b.pdf" and "docs/CON.pdf" are not on disk,
    // yet their form alone refuses them. Device names are matched without regard to case, with the
    // extension removed and a trailing space ignored, as "nul .pdf" shows. Only a well-formed path
    // with an allowed extension can be reported as missing. A note used as a folder, as in
    // "note.md/x.pdf", is blocked.
    const std::vector<Case> cases = {
        {"note.md", "attachment_blocked"},
        {"photo.png", "attachment_blocked"},
        {"docs/CON.pdf", "attachment_blocked"},
        {"docs/com1.txt", "attachment_blocked"},
        {"docs/LPT².pdf", "attachment_blocked"},
        {"docs/nul .pdf", "attachment_blocked"},
        {"a//b.pdf", "attachment_blocked"},
        {"/b.pdf", "attachment_blocked"},
        {"a\\b.pdf", "attachment_blocked"},
        {".git/x.pdf", "attachment_blocked"},
        {"docs/.hidden.pdf", "attachment_blocked"},
        {"docs/../docs/report.pdf", "attachment_blocked"},
        {"", "attachment_blocked"},
        {"docs/report.exe", "attachment_blocked"},
        {"linked/report.pdf", "attachment_blocked"},
        {"docs/alias.pdf", "attachment_blocked"},
        {"docs/folder.pdf", "attachment_blocked"},
        {"docs/pipe.pdf", "attachment_blocked"},
        {"docs/gone.pdf", "attachment_missing"},
        {"nowhere/gone.pdf", "attachment_missing"},
        {"note.md/x.pdf", "attachment_blocked"},
        // Not a device name: it passes the name checks and is then simply not there.
        {"docs/COM10.pdf", "attachment_missing"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(open(test.rel).error, test.code) << test.rel;
    }

    // The active folder named another way is not the active vault.
    EXPECT_EQ(open("docs/report.pdf", vault_ + "/").error, "attachment_blocked");
    EXPECT_EQ(open("docs/report.pdf", vault_ + "/.").error, "attachment_blocked");
}

TEST_F(Attachments, OpenRefusesAVaultFolderThatNowResolvesElsewhere) {
    write_file(in_vault("docs/report.pdf"), "%PDF-1.4\n");
    activate(vault_);
    // The link takes over the old name, so the path text still equals the active vault while the
    // folder behind it has a different real path. Comparing strings alone would let this through.
    fs::rename(vault_, root() / "Moved");
    fs::create_directory_symlink(root() / "Moved", vault_);
    EXPECT_EQ(open("docs/report.pdf").error, "attachment_blocked");
    // `fs::remove` deletes the link itself and leaves the moved folder alone. Now nothing lies at
    // the vault path, and the answer changes from "blocked" to "missing".
    fs::remove(vault_);
    EXPECT_EQ(open("docs/report.pdf").error, "attachment_missing");
}

TEST_F(Attachments, ContentThatWouldRunCodeIsRefused) {
    std::string elf = read_file("/bin/true");
    // Guards the sample itself: an empty or tiny read would make the program case below test
    // something other than a real executable.
    ASSERT_GT(elf.size(), 4u);
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
        bool refused;
    };
    // Either the mode or the content is enough for refusal. 0744 has the execute bit for the owner
    // and 0654 only for the group, both with harmless text; the remaining refused files have plain
    // 0644 and are recognised by "#!", by the executable's own bytes or by the desktop entry
    // header, whatever the extension says.
    const std::vector<Case> cases = {
        {"report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n", 0644, false},
        {"notes.txt", "Groceries: milk, bread.\n", 0644, false},
        {"table.csv", "a,b\n1,2\n", 0644, false},
        {"run.pdf", "%PDF-1.4\n", 0744, true},
        {"notes.txt", "Groceries\n", 0654, true},
        {"script.pdf", "#!/bin/sh\nrm -rf \"$HOME\"\n", 0644, true},
        {"script.txt", "#!/usr/bin/env python3\nimport os\n", 0644, true},
        {"program.pdf", elf, 0644, true},
        {"entry.txt", "[Desktop Entry]\nType=Application\nExec=sh -c id\nName=x\n", 0644, true},
    };
    for (const Case& test : cases) {
        fs::path file = root() / "content" / test.name;
        // "notes.txt" occurs twice, so the earlier file is removed first; a missing file is no
        // error for `fs::remove`.
        fs::remove(file);
        write_file(file, test.content);
        // An explicit chmod gives the exact mode, which creation alone would not because the umask
        // applies there.
        ASSERT_EQ(::chmod(file.c_str(), test.mode), 0);
        Status status = attachments::refuse_executable_content(file);
        if (test.refused) {
            // The message is read only from a failed status; a wrongly accepted file shows up as
            // "accepted" in the failure output.
            EXPECT_EQ(status.ok() ? std::string("accepted") : status.message(), "attachment_blocked")
                << test.name;
        } else {
            EXPECT_TRUE(status.ok()) << test.name << ": " << status.message();
        }
    }
}

// Opening hands the file to the desktop's default program for its type. A probe process reads a
// prepared desktop setup: a viewer registered as the default for PDF files that records what it was
// asked to open, and no program at all for spreadsheets.
TEST_F(Attachments, OpenLaunchesTheDefaultProgramOrSaysThereIsNone) {
    const std::string probe = std::string(LUMARET_BINARY_DIR) + "/open_attachment_probe";
    ASSERT_TRUE(fs::exists(probe)) << probe;
    fs::path opened = root() / "opened.txt";
    fs::path viewer = root() / "viewer.sh";
    // The script appends, so each launch adds a line and a file opened twice would be noticed.
    write_file(viewer, "#!/bin/sh\necho \"$@\" >> '" + opened.string() + "'\n");
    fs::permissions(viewer, fs::perms::owner_all);
    // The desktop entry declares that the viewer handles PDF files, and `%f` is replaced by the
    // path of one file. The list written next makes it the default.
    write_file(root() / "data" / "applications" / "lumaret-test-viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Test viewer\nExec=" + viewer.string() +
                   " %f\nMimeType=application/pdf;\nNoDisplay=true\n");
    write_file(root() / "config" / "mimeapps.list",
               "[Default Applications]\napplication/pdf=lumaret-test-viewer.desktop\n");

    write_file(in_vault("docs/report.pdf"), "%PDF-1.4\n");
    write_file(in_vault("docs/COM10.pdf"), "%PDF-1.4\n");
    write_file(in_vault("docs/sheet.ods"), "PK\x03\x04");
    write_file(in_vault("docs/script.pdf"), "#!/bin/sh\necho pwned\n");
    write_file(in_vault("docs/run.pdf"), "%PDF-1.4\n");
    // `add` keeps the read and write bits; the default option would replace the whole mode.
    fs::permissions(in_vault("docs/run.pdf"), fs::perms::owner_exec, fs::perm_options::add);

    test_support::ChildProcess child(
        probe,
        {vault_, "docs/report.pdf", "docs/COM10.pdf", "docs/sheet.ods", "docs/script.pdf", "docs/run.pdf"},
        {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(child.started()) << probe;
    // The output is drained before waiting, since a child blocked on a full pipe would never exit.
    child.read_to_end();
    const std::string& output = child.output();
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // One line for each path, in argument order: two launches, a spreadsheet without a program,
    // then a script and an executable file. A refusal does not stop the probe from handling the
    // next path.
    EXPECT_EQ(output, "null\nnull\nattachment_no_viewer\nattachment_blocked\nattachment_blocked\n");

    // The viewer starts on its own; it is given each opened file once, by its canonical path.
    std::vector<std::string> want = {fs::canonical(in_vault("docs/COM10.pdf")).string(),
                                     fs::canonical(in_vault("docs/report.pdf")).string()};
    std::vector<std::string> seen;
    // The viewer runs on its own time; a busy machine may start it late, so the bound is generous.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each round reads the whole file again, so the list is cleared first or lines would be
    // counted twice. Reaching the deadline only ends the loop; the comparison below then reports
    // what is missing.
    while (seen.size() < want.size() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen.clear();
        std::istringstream lines(read_file(opened));
        for (std::string line; std::getline(lines, line);) seen.push_back(line);
    }
    // The two viewers may start in either order, so the lines are sorted. The expected list is
    // already in byte order, with "COM10.pdf" before "report.pdf".
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace lumaret::testing
