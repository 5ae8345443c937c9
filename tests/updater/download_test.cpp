// The installer download against the TLS test server: the fresh offer, the size and digest checks,
// broken transfers, and what is left in the temporary folder.

#include <sys/stat.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "lib/harness.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "updater_support.h"

namespace lumaret::updater {
namespace {

using namespace testing_support;

// Exercises download_and_install() against a local server whose feed and package replies are
// scripted by each test. A test first publishes a feed with offer(), then sets the route for the
// package, and afterwards checks the returned path or message, the requests the server recorded
// and the names left under temp. The hand-off is replaced by a callback that only records the
// path, so no installer application is started. The last test goes through the command dispatch
// instead and has to set and reset the update endpoint itself.
constexpr const char* PACKAGE_PATH = "/lumaret/files/Lumaret_1.0.2_amd64.deb";

class UpdateDownload : public UpdateHostTest {
protected:
    // A fatal failure in the base SetUp() only leaves that function, so without the early return
    // this one would go on with no running server.
    void SetUp() override {
        UpdateHostTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(home.start());
        // temp is built from home.root(), so home has to be started first.
        temp = home.root() / "tmp";
        std::filesystem::create_directories(temp);
    }
    // The feed offers 1.0.2 with this digest.
    void offer(const std::string& sha, const std::string& version = "1.0.2",
               const std::string& channel = "stable") {
        // The address placeholder carries the version, so "1.0.3" becomes {url:1.0.3} and
        // feed_for() turns it into that version's official address. The version and the address in
        // one feed therefore agree.
        serve_feed(feed_for(linux_profile(), R"({"linux_version":")" + version + R"(","linux_channel":")" +
                                                 channel + R"(","linux_url":"{url:)" + version +
                                                 R"(}","linux_sha256":")" + sha + "\"}"));
    }
    // The callback captures the fixture, so an Updater made from this config must not outlive the
    // test. Its default Status counts as a successful hand-off.
    UpdaterConfig download_config() {
        UpdaterConfig c = config();
        c.temp_root = temp;
        c.hand_off = [this](const std::filesystem::path& p) {
            // TwoDownloadsAtOnceUseTwoFolders runs this callback from two threads, and push_back
            // on a shared vector needs the lock.
            std::lock_guard lock(mutex);
            handed.push_back(p);
            return Status();
        };
        return c;
    }
    std::vector<std::string> left_in_temp() const { return test_support::names_in(temp); }
    // Matches the exact path, so the feed request and a request for another file are not counted.
    size_t package_requests() {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.path == PACKAGE_PATH;
        return n;
    }

    test_support::ScopedHome home;
    std::filesystem::path temp;
    std::mutex mutex;
    std::vector<std::filesystem::path> handed;
};

TEST_F(UpdateDownload, AVerifiedPackageIsHandedOverFromAPrivateFolder) {
    const std::string package = "!<arch>\ndebian-binary   pretend package bytes";
    const std::string sha = sha256_hex(package);
    offer(sha);
    json::Value reply = json::Object{};
    reply.set("body_b64", base64_encode(package));
    server.route(PACKAGE_PATH, reply);

    // The requested digest may differ in letter case from the feed's.
    std::string upper = sha;
    // std::toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto path =
        Updater(download_config()).download_and_install(official_url(linux_profile(), "1.0.2"), upper);
    ASSERT_TRUE(path.ok()) << path.message();
    std::filesystem::path file = *path;
    EXPECT_EQ(file.filename(), "Lumaret_update_setup.deb");
    std::string folder = file.parent_path().filename().string();
    // The name is "Lumaret-" (8 characters) and 32 lower-case hex digits, 40 in all. The search
    // below starts at index 8 to skip the prefix.
    ASSERT_EQ(folder.size(), std::string("Lumaret-").size() + 32) << folder;
    EXPECT_EQ(folder.rfind("Lumaret-", 0), 0u);
    EXPECT_EQ(folder.find_first_not_of("0123456789abcdef", 8), std::string::npos) << folder;
    EXPECT_EQ(file.parent_path().parent_path(), temp);
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the folder
    // must have exactly owner-only access and no special bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(test_support::read_file(file), package);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], file);
    // Feed, then package, nothing else.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/lumaret/latest.json");
    EXPECT_EQ(requests[1].path, PACKAGE_PATH);
}

// Runs one download per row. The digest asked for is the one the feed offers, so a row fails only
// through its address, its offer or its package reply.
TEST_F(UpdateDownload, EveryFailureHasItsTextAndLeavesNothingBehind) {
    const uint64_t max = MAX_INSTALLER_BYTES;
    const std::string small = "tiny package";
    struct Case {
        std::string name;
        std::string feed_sha;  // what the feed offers
        std::string reply;     // the package reply, as JSON
        std::string error;     // whole, or its beginning when it ends with "…"
        std::string url = "";  // requested address (default: the official one)
        std::string feed_version = "1.0.2";
        std::string feed_channel = "stable";
        // False for the rows refused on the feed alone, where the package must not be requested at
        // all.
        bool contacts_package = true;
    };
    const std::string small_sha = sha256_hex(small);
    const std::string small_reply = R"({"body":")" + small + "\"}";
    // The size rows sit on both sides of the limit: max bytes get as far as the digest check and
    // fail there, while max + 1 is refused for its size. The empty body comes with its true
    // digest, so only the size rule can refuse it. The 302 row expects the status itself as the
    // error, which means that the redirect is not followed.
    const std::vector<Case> cases = {
        {"address in other letter case", small_sha, small_reply, std::string(OFFER_CHANGED),
         replace_all(official_url(linux_profile(), "1.0.2"), "Lumaret_", "lumaret_"), "1.0.2", "stable",
         false},
        {"feed stopped offering", small_sha, small_reply, std::string(OFFER_CHANGED), "", "1.0.2", "beta",
         false},
        {"feed offers another version", small_sha, small_reply, std::string(OFFER_CHANGED), "", "1.0.3",
         "stable", false},
        {"empty body", sha256_hex(""), R"({"body":""})", std::string(INVALID_INSTALLER_SIZE)},
        {"largest size passes the size check", VALID_SHA,
         R"({"generate":{"size":)" + std::to_string(max) + "}}", std::string(SHA256_MISMATCH)},
        {"one byte more", VALID_SHA, R"({"generate":{"size":)" + std::to_string(max + 1) + "}}",
         std::string(INVALID_INSTALLER_SIZE)},
        {"far more", VALID_SHA, R"({"generate":{"size":)" + std::to_string(4 * max) + "}}",
         std::string(INVALID_INSTALLER_SIZE)},
        {"announces more than it sends", small_sha, R"({"body":"abc","content_length":100})",
         "Failed to save update: …"},
        {"cut mid-body", small_sha, R"({"generate":{"size":1000000},"close_after":300000})",
         "Failed to save update: …"},
        {"wrong digest", VALID_SHA, small_reply, std::string(SHA256_MISMATCH)},
        {"302", small_sha, R"({"status":302,"headers":[["Location","/lumaret/files/other.deb"]],"body":""})",
         "Download returned HTTP 302"},
        {"404", small_sha, R"({"status":404,"body":"missing"})", "Download returned HTTP 404"},
        {"stall", small_sha, R"({"generate":{"size":100000},"stall_after":1000})",
         "Failed to save update: …"},
        {"no answer at all", small_sha, R"({"hang":true})", "Download failed: …"},
    };
    for (const Case& c : cases) {
        // Routes and recorded requests must start afresh for each row, or package_requests() would
        // add up over the table.
        server.clear();
        offer(c.feed_sha, c.feed_version, c.feed_channel);
        server.route(PACKAGE_PATH, json::parse(c.reply).value());
        UpdaterConfig cfg = download_config();
        // Only a reply that never ends waits for the time-out; a loaded machine must not turn the
        // large transfers into time-outs.
        bool endless = c.reply.find("hang") != std::string::npos || c.reply.find("stall") != std::string::npos;
        // Only the whole-client limit changes here; feed_timeout keeps the 20 seconds set by
        // config().
        cfg.client_timeout = endless ? 1500ms : 120s;
        std::string url = c.url.empty() ? official_url(linux_profile(), "1.0.2") : c.url;
        auto result = Updater(cfg).download_and_install(url, c.feed_sha);
        ASSERT_FALSE(result.ok()) << c.name << " answered " << *result;
        if (c.error.ends_with("…")) {
            // The ellipsis takes several bytes in UTF-8, so its length is measured rather than
            // taken as one. "Failed to save update: …" leaves a prefix of 23 bytes.
            std::string prefix = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_EQ(result.message().rfind(prefix, 0), 0u) << c.name << ": " << result.message();
        } else {
            EXPECT_EQ(result.message(), c.error) << c.name;
        }
        EXPECT_EQ(left_in_temp(), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(package_requests(), c.contacts_package ? 1u : 0u) << c.name;
    }
    // handed is not cleared between rows, so this one check covers the whole table.
    EXPECT_TRUE(handed.empty());
}

TEST_F(UpdateDownload, TwoDownloadsAtOnceUseTwoFolders) {
    const std::string package = "package bytes";
    offer(sha256_hex(package));
    // The gate holds both package replies back until release(), which makes the two downloads
    // overlap for certain instead of by luck.
    server.route(PACKAGE_PATH, json::parse(R"({"gate":"both","body":")" + package + "\"}").value());
    std::string url = official_url(linux_profile(), "1.0.2");
    auto first = std::async(std::launch::async, [&] {
        return Updater(download_config()).download_and_install(url, sha256_hex(package));
    });
    auto second = std::async(std::launch::async, [&] {
        return Updater(download_config()).download_and_install(url, sha256_hex(package));
    });
    // Two feed requests and two package requests are in before either package is answered.
    EXPECT_EQ(server.wait_requests(4), 4u);
    // The count above is an EXPECT, so this line runs even when it fails; otherwise both get()
    // calls would wait on replies that are still held.
    server.release("both");
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.ok()) << a.message();
    ASSERT_TRUE(b.ok()) << b.message();
    EXPECT_NE(std::filesystem::path(*a).parent_path(), std::filesystem::path(*b).parent_path());
    // A successful download keeps its folder, because the installer still has to read the package.
    EXPECT_EQ(left_in_temp().size(), 2u);
}

TEST_F(UpdateDownload, TheCommandsAnswerThroughTheDispatch) {
    using lumaret::testing_support::call;
    // This test build has no update host.
    auto none = call("check_for_updates", "{}");
    ASSERT_TRUE(none && none->ok) << none->error;
    EXPECT_EQ(
        none->body,
        R"({"current_version":"1.0.1","latest_version":"1.0.1","has_update":false,"notes":"","download_url":"","sha256":""})");
    // With no host configured there is no offer to match, so the request is refused with the same
    // text as a changed offer.
    EXPECT_EQ(lumaret::testing_support::call_error("download_and_install_update",
                                                   R"({"url":"https://x/y.deb","expectedSha256":"00"})"),
              OFFER_CHANGED);
    EXPECT_EQ(
        lumaret::testing_support::call_error("download_and_install_update", R"({"url":"https://x/y.deb"})"),
        "invalid args `expectedSha256` for command `download_and_install_update`: command "
        "download_and_install_update missing required key expectedSha256");

    set_update_endpoint(host(), TestCertificates::get().ca_file);
    offer(VALID_SHA);
    // The body does not hash to VALID_SHA, so a mismatch error shows that the command passed the
    // offer check and fetched the package.
    server.route(PACKAGE_PATH, TestHttpServer::reply(200, "bytes that do not match"));
    auto offered = call("check_for_updates", "{}");
    std::string url = official_url(linux_profile(), "1.0.2");
    std::string mismatch = lumaret::testing_support::call_error(
        "download_and_install_update", "{\"url\":" + lumaret::testing_support::json_quote(url) +
                                           ",\"expectedSha256\":\"" + VALID_SHA + "\"}");
    // Reset before the assertions, because a fatal one would leave the test with the endpoint
    // still set for later tests.
    set_update_endpoint("", std::nullopt);
    ASSERT_TRUE(offered && offered->ok) << offered->error;
    EXPECT_EQ(offered->body,
              "{\"current_version\":\"1.0.1\",\"latest_version\":\"1.0.2\",\"has_update\":true,"
              "\"notes\":\"\",\"download_url\":\"" +
                  url + "\",\"sha256\":\"" + VALID_SHA + "\"}");
    EXPECT_EQ(mismatch, SHA256_MISMATCH);
}

}  // namespace
}  // namespace lumaret::updater
