// The hand-off for real: a tiny Debian package built with dpkg-deb is downloaded from the TLS test
// server and given to the desktop's default installer for Debian packages, a test entry registered in
// mimeapps.list that records the path it was given. A probe process does the download, so that GIO
// reads the XDG folders prepared here.

#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>
#include <string>

#include "common/encoding.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "updater_support.h"

namespace lumaret::updater {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Prepares desktop folders under a scoped home, runs the probe as a child process and judges the
// hand-off by the lines it prints and the files it leaves. SetUp() sets the search folders before
// the child starts, and serve() has to publish the feed and the package before probe() is called.
// The two tests differ in whether an installer is registered: with one, the package stays on disk
// for it; without one, the download is removed again.
constexpr const char* PACKAGE_PATH = "/lumaret/files/Lumaret_1.0.2_amd64.deb";

class UpdateHandOff : public UpdateHostTest {
protected:
    void SetUp() override {
        UpdateHostTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(home.start());
        root = home.root();
        temp = root / "tmp";
        fs::create_directories(temp);
        // Only the folders of this test are searched for applications and defaults.
        fs::create_directories(root / "sysdata");
        // Nothing in these tests writes to the two system folders, so they stay empty and the
        // machine's own entries cannot be chosen.
        fs::create_directories(root / "sysconfig");
        ::setenv("XDG_DATA_DIRS", (root / "sysdata").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root / "sysconfig").c_str(), 1);
    }
    // The environment belongs to the whole test process, so without this later tests would search
    // this test's folders. GoogleTest calls it even after a fatal failure in SetUp().
    void TearDown() override {
        ::unsetenv("XDG_DATA_DIRS");
        ::unsetenv("XDG_CONFIG_DIRS");
    }

    // A tiny real package.
    std::string build_package() {
        fs::path tree = root / "pkg";
        test_support::write_file(tree / "DEBIAN" / "control",
                                 "Package: lumaret-handoff-test\nVersion: 1.0.2\nArchitecture: all\n"
                                 "Maintainer: Test <test@example.test>\nDescription: hand-off test\n");
        // dpkg-deb refuses a control directory with too narrow or too wide permissions, so the
        // mode must not depend on the umask.
        fs::permissions(tree / "DEBIAN", fs::perms(0755));
        test_support::write_file(tree / "usr" / "share" / "doc" / "lumaret-handoff-test" / "README",
                                 "test\n");
        // The owner option records root as the owner without needing root rights. EXPECT is used
        // because ASSERT cannot appear in a function that returns a value; the caller's size check
        // stops the test instead.
        EXPECT_TRUE(test_support::run_quietly(
            {"dpkg-deb", "--root-owner-group", "--build", tree.string(), (root / "test.deb").string()}));
        return test_support::read_file(root / "test.deb");
    }

    // Runs the probe; its output lines.
    std::vector<std::string> probe(const std::string& sha, const fs::path& record = {}) {
        const std::string program = std::string(LUMARET_BINARY_DIR) + "/update_handoff_probe";
        // The order is the probe's argv order. Without a record file the probe does not wait for
        // an installer and prints one line instead of two.
        std::vector<std::string> args = {host(), TestCertificates::get().ca_file.string(), temp.string(),
                                         official_url(linux_profile(), "1.0.2"), sha};
        if (!record.empty()) args.push_back(record.string());
        test_support::ChildProcess child(program, args,
                                         {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"});
        EXPECT_TRUE(child.started()) << program;
        // Output is drained before the wait, since a child blocked on a full pipe would never
        // exit.
        child.read_to_end();
        int status = child.wait();
        // The probe exits with 0 for an "error" answer too and uses 2 for missing arguments, so
        // the status shows only that it ran; the lines carry the outcome.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
        std::vector<std::string> lines;
        std::istringstream in(child.output());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    void serve(const std::string& package) {
        serve_feed(feed_for(linux_profile(),
                            R"({"linux_version":"1.0.2","linux_channel":"stable","linux_url":"{url}",)"
                            R"("linux_sha256":")" +
                                sha256_hex(package) + "\"}"));
        json::Value reply = json::Object{};
        // A Debian package is binary and a JSON string cannot hold arbitrary bytes, hence base64.
        reply.set("body_b64", base64_encode(package));
        server.route(PACKAGE_PATH, reply);
    }

    test_support::ScopedHome home;
    fs::path root;
    fs::path temp;
};

TEST_F(UpdateHandOff, TheDefaultInstallerReceivesTheVerifiedPackage) {
    const std::string package = build_package();
    ASSERT_GT(package.size(), 100u);
    serve(package);
    fs::path record = root / "installer-got.txt";
    fs::path installer = root / "installer.sh";
    // The script writes to a temporary name first, so the probe never reads half a line.
    test_support::write_file(installer, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record.string() +
                                            ".part'\nmv '" + record.string() + ".part' '" + record.string() +
                                            "'\n");
    // The desktop entry runs the script directly, so it needs the execute bit.
    fs::permissions(installer, fs::perms::owner_all);
    // %f is replaced by the path of a single file, which reaches the script as $1.
    test_support::write_file(
        root / "data" / "applications" / "lumaret-test-installer.desktop",
        "[Desktop Entry]\nType=Application\nName=Test installer\nExec=" + installer.string() +
            " %f\nMimeType=application/vnd.debian.binary-package;\nNoDisplay=true\n");
    // The value is the file name of the desktop entry, and the type must equal its MimeType, or
    // the entry is not found as the default.
    test_support::write_file(
        root / "config" / "mimeapps.list",
        "[Default Applications]\napplication/vnd.debian.binary-package=lumaret-test-installer.desktop\n");

    auto lines = probe(sha256_hex(package), record);
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines[0].rfind("ok ", 0), 0u) << lines[0];
    // Drops the three characters of "ok " and keeps the path.
    fs::path answered = lines[0].substr(3);
    EXPECT_EQ(lines[1], "children 0");
    // The script prints the path without a newline, so the whole file can be compared with it.
    EXPECT_EQ(test_support::read_file(record), answered.string());
    EXPECT_EQ(test_support::read_file(answered), package);
    struct stat st {};
    ASSERT_EQ(::stat(answered.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(answered.parent_path().parent_path(), temp);
}

// The digest is right and the package is served, so the failure comes from the launch, after the
// file was saved. The empty temp therefore shows that a failed hand-off also cleans up.
TEST_F(UpdateHandOff, WithoutARegisteredInstallerNothingIsLeft) {
    const std::string package = build_package();
    serve(package);
    auto lines = probe(sha256_hex(package));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "error Failed to launch installer: " + std::string(NO_INSTALLER_APPLICATION));
    EXPECT_EQ(test_support::names_in(temp), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumaret::updater
