// The update check against the TLS test server: the decision, step by step, for both platform
// profiles, and feeds that are broken or hostile.

#include <string>
#include <vector>

#include "updater_support.h"

namespace lumaret::updater {
namespace {

using namespace testing_support;

// What a check answers: no offer, an offer (version, notes) or an error, whole or by its beginning
// (a text ending in "…").
struct Expect {
    // `NoOffer` is the default, so an empty initialiser already describes an answer without an
    // offer.
    enum Kind { NoOffer, Offer, Error } kind = NoOffer;
    std::string text;   // the error, or the offered version
    std::string notes;  // of an offer
};
Expect no_offer() {
    return {};
}
// The notes are compared in every offer, so leaving them out here means that the offer must have
// none.
Expect offer(const std::string& version, const std::string& notes = "") {
    return {Expect::Offer, version, notes};
}
// The text may end in "…" where the rest of the message, such as a position in the feed, is not
// worth fixing.
Expect error(const std::string& text) {
    return {Expect::Error, text, ""};
}

// An ASSERT in here leaves only this function. The caller's loop goes on with the next case, and
// `name` in each message tells which one failed.
void check_answer(const Result<UpdateInfo>& got, const Expect& expected, const std::string& name,
                  const std::string& url_prefix) {
    switch (expected.kind) {
        case Expect::NoOffer:
            ASSERT_TRUE(got.ok()) << name << ": " << got.message();
            // Compares the whole answer, so a field of a declined update that slipped through
            // would be noticed.
            EXPECT_EQ(*got, no_update_info()) << name;
            break;
        case Expect::Offer:
            ASSERT_TRUE(got.ok()) << name << ": " << got.message();
            EXPECT_TRUE(got->has_update) << name;
            EXPECT_EQ(got->current_version, "1.0.1");
            EXPECT_EQ(got->latest_version, expected.text) << name;
            EXPECT_EQ(got->notes, expected.notes) << name;
            // Searching backwards from position 0 is a test for the beginning. An empty prefix
            // matches any address, so callers that pass "" leave the address unchecked.
            EXPECT_EQ(got->download_url.rfind(url_prefix, 0), 0u) << name << ": " << got->download_url;
            // The digest must come back exactly as `VALID_SHA` is written, also when the feed
            // spelled it with capitals.
            EXPECT_EQ(got->sha256, VALID_SHA) << name;
            break;
        case Expect::Error:
            ASSERT_FALSE(got.ok()) << name << " answered " << got->latest_version;
            // The mark takes three bytes in UTF-8, so its length is taken from a string and not
            // assumed to be one.
            if (expected.text.ends_with("…")) {
                std::string prefix = expected.text.substr(0, expected.text.size() - std::string("…").size());
                EXPECT_EQ(got.message().rfind(prefix, 0), 0u) << name << ": " << got.message();
            } else {
                EXPECT_EQ(got.message(), expected.text) << name;
            }
            break;
    }
}

// Spaces after the closing brace are valid JSON, so padding changes the size of the feed and
// nothing else. A feed longer than `size` would be cut.
std::string padded_to(std::string feed, size_t size) {
    feed.resize(size, ' ');
    return feed;
}

class UpdateCheck : public UpdateHostTest {};

TEST_F(UpdateCheck, DecidesEveryCaseAlikeForBothProfiles) {
    // The fields have no braces around them, so that a case can add more keys before closing the
    // object. The names in braces are placeholders that `feed_for` fills for a profile.
    const std::string offered =
        R"("{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"{url}","{p}_sha256":"{sha}")";
    // Several cases also fix the order of the checks by leaving something out. An older version or
    // a pre-release without a digest is no offer, not a digest error, so the version is judged
    // first. A blank address ends the check before versions that do not parse can become an error.
    struct Case {
        std::string name;
        std::string feed;
        // An error text may contain {p} too, as the one for a repeated key does; the loop fills it
        // in.
        Expect expected;
        int status = 200;
        // The limit is 1048576 bytes, which must still be accepted, while one byte more is
        // refused. Both feeds have the same content, so only the size decides.
        size_t pad_to = 0;  // the filled feed is padded with spaces to this size
    };
    // For the notes, the platform's own key wins even when it is empty, while null counts as
    // absent. The general notes are used only if the general version equals the offered one, with
    // "v1.0.2" counting as 1.0.2. An unknown key is ignored, but its value still has to obey the
    // nesting limit. The version part of 2^64 is one more than 64 bits can hold.
    const std::vector<Case> cases = {
        {"blank address, versions that do not parse", R"({"version":"x","{p}_version":"y","{p}_url":"  "})",
         no_offer()},
        {"android only",
         R"({"version":"1.0.2","android_version":"1.0.2","{p}_url":"{url}","{p}_sha256":"{sha}"})",
         no_offer()},
        {"lower-case v",
         R"({"{p}_version":"v1.2.0","{p}_channel":"stable","{p}_url":"{url:1.2.0}","{p}_sha256":"{sha}"})",
         offer("1.2.0")},
        {"capital V", R"({"{p}_version":"V1.2.0","{p}_channel":"stable","{p}_url":"{url:1.2.0}"})",
         error("Invalid update version")},
        {"two parts", R"({"{p}_version":"1.2","{p}_channel":"stable","{p}_url":"{url}"})",
         error("Invalid update version")},
        {"no channel", R"({"{p}_version":"1.0.2","{p}_url":"{url}","{p}_sha256":"{sha}"})", no_offer()},
        {"channel Stable",
         R"({"{p}_version":"1.0.2","{p}_channel":"Stable","{p}_url":"{url}","{p}_sha256":"{sha}"})",
         no_offer()},
        {"another application", "{" + offered + R"(,"{p}_application_id":"com.example.other"})", no_offer()},
        {"this application", "{" + offered + R"(,"{p}_application_id":"com.lumaret.notes"})", offer("1.0.2")},
        {"running version",
         R"({"{p}_version":"1.0.1","{p}_channel":"stable","{p}_url":"{url:1.0.1}","{p}_sha256":"{sha}"})",
         no_offer()},
        {"older version", R"({"{p}_version":"0.9.0","{p}_channel":"stable","{p}_url":"{url:0.9.0}"})",
         no_offer()},
        {"pre-release", R"({"{p}_version":"1.0.2-beta.1","{p}_channel":"stable","{p}_url":"{url}"})",
         no_offer()},
        {"build metadata", R"({"{p}_version":"1.0.2+build","{p}_channel":"stable","{p}_url":"{url}"})",
         no_offer()},
        {"trailing space in address",
         R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"{url} ","{p}_sha256":"{sha}"})",
         error(std::string(LINK_MISMATCH))},
        {"another host",
         R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"https://example.test/lumaret/files/x","{p}_sha256":"{sha}"})",
         error(std::string(LINK_MISMATCH))},
        {"another file name",
         R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"https://{host}/lumaret/files/Lumaret_1.0.2.zip","{p}_sha256":"{sha}"})",
         error(std::string(LINK_MISMATCH))},
        {"digest of 63",
         R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"{url}","{p}_sha256":")" +
             VALID_SHA.substr(1) + "\"}",
         error(std::string(INVALID_SHA256))},
        {"digest with g",
         R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"{url}","{p}_sha256":"g)" +
             VALID_SHA.substr(1) + "\"}",
         error(std::string(INVALID_SHA256))},
        {"upper-case digest",
         R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"{url}","{p}_sha256":")" +
             replace_all(VALID_SHA, "abcdef", "ABCDEF") + "\"}",
         offer("1.0.2")},
        {"empty platform notes win",
         "{" + offered + R"(,"notes":"general","version":"1.0.2","{p}_notes":""})", offer("1.0.2", "")},
        {"platform notes", "{" + offered + R"(,"notes":"general","{p}_notes":"own"})", offer("1.0.2", "own")},
        {"general notes of the same version", "{" + offered + R"(,"notes":"general","version":"v1.0.2"})",
         offer("1.0.2", "general")},
        {"general notes of another version", "{" + offered + R"(,"notes":"general","version":"1.0.3"})",
         offer("1.0.2", "")},
        {"null notes are absent", "{" + offered + R"(,"notes":"general","version":"1.0.2","{p}_notes":null})",
         offer("1.0.2", "general")},
        {"unknown keys are ignored", "{" + offered + R"(,"extra":{"deep":[1,2,{"x":null}]}})",
         offer("1.0.2")},
        {"exactly 1 MiB", "{" + offered + "}", offer("1.0.2"), 200, 1024 * 1024},
        {"1 MiB and one byte", "{" + offered + "}", error("Update manifest too large"), 200, 1024 * 1024 + 1},
        {"304", "", error("Update server returned HTTP 304"), 304},
        {"500", "{" + offered + "}", error("Update server returned HTTP 500"), 500},
        {"repeated key", "{" + offered + R"(,"{p}_version":"1.0.3"})",
         error("Invalid update manifest: duplicate field `{p}_version`…")},
        {"version key null", R"({"{p}_version":null,"{p}_url":"{url}"})",
         error("Invalid update manifest: invalid type: null, expected a string…")},
        {"channel key null", R"({"{p}_version":"1.0.2","{p}_channel":null,"{p}_url":"{url}"})",
         error("Invalid update manifest: invalid type: null, expected a string…")},
        {"nesting 129 deep", R"({"extra":)" + std::string(129, '[') + std::string(129, ']') + "}",
         error("Invalid update manifest: recursion limit exceeded…")},
        {"number for a text", R"({"{p}_version":5})",
         error("Invalid update manifest: invalid type: integer `5`…")},
        {"version part of 2^64",
         R"({"{p}_version":"18446744073709551616.0.0","{p}_channel":"stable","{p}_url":"{url}"})",
         error("Invalid update version")},
        {"leading zeros", R"({"{p}_version":"1.00.2","{p}_channel":"stable","{p}_url":"{url}"})",
         error("Invalid update version")},
        {"trailing garbage", "{" + offered + "} x", error("Invalid update manifest: trailing characters…")},
        {"not an object", R"("1.0.2")",
         error("Invalid update manifest: invalid type: string \"1.0.2\", expected struct LatestManifest…")},
        {"not JSON", "<html>", error("Invalid update manifest: expected value at line 1 column 1")},
    };
    // Both profiles run in the same process, so the rules for either platform are tested wherever
    // the tests are built.
    for (const PlatformProfile* profile : {&windows_profile(), &linux_profile()}) {
        for (const Case& c : cases) {
            std::string name = std::string(profile->key_prefix) + ": " + c.name;
            // The feed is filled before it is padded, because the placeholders change its length
            // and the size must be exact.
            std::string feed = feed_for(*profile, c.feed);
            serve_feed(c.pad_to ? padded_to(feed, c.pad_to) : feed, c.status);
            Expect expected = c.expected;
            // `c` is shared by both profiles and stays untouched; the prefix goes into a copy.
            expected.text = replace_all(expected.text, "{p}", std::string(profile->key_prefix));
            // A new updater for each case keeps an earlier answer from affecting the next.
            check_answer(Updater(config(*profile)).check(), expected, name,
                         "https://" + host() + "/lumaret/files/Lumaret_");
        }
    }
    // Every check asked for a fresh answer.
    auto requests = server.requests();
    // One request for each check, also for errors and for answers without an offer: a failed check
    // is not repeated.
    ASSERT_EQ(requests.size(), 2 * cases.size());
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, "/lumaret/latest.json");
        // Must stop here if the header is missing, since the next line dereferences the pointer.
        ASSERT_NE(r.header("Cache-Control"), nullptr);
        EXPECT_EQ(*r.header("Cache-Control"), "no-cache");
    }
}

TEST_F(UpdateCheck, EachProfileReadsOnlyItsOwnKeysAndTheArrayForm) {
    std::string windows_only =
        feed_for(windows_profile(),
                 R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"{url}","{p}_sha256":"{sha}"})");
    serve_feed(windows_only);
    check_answer(Updater(config(windows_profile())).check(), offer("1.0.2"), "windows feed, windows", "");
    // The same feed is still being served, but its keys have the other prefix, so this profile
    // finds no update in it.
    check_answer(Updater(config(linux_profile())).check(), no_offer(), "windows feed, linux", "");

    // The array form: the 14 general, windows and android values, then the linux ones.
    std::string windows_array = feed_for(
        windows_profile(), R"(["1.0.2","gen","1.0.2","stable","com.lumaret.notes",null,"{url}","{sha}"])");
    // In the array form a value is known by its position alone. The list ends after eight values,
    // and the missing ones count as absent.
    serve_feed(windows_array);
    // The notes "gen" come through because the general version, the first value, equals the
    // offered one.
    check_answer(Updater(config(windows_profile())).check(), offer("1.0.2", "gen"), "windows array", "");
    // Fourteen values of the other groups come first, empty or null, and the six linux values
    // follow. One value too many or too few would shift all of them.
    std::string linux_array = feed_for(
        linux_profile(),
        R"(["","","","","",null,"","","",null,"","",null,null,"1.0.2","stable","com.lumaret.notes",null,"{url}","{sha}"])");
    serve_feed(linux_array);
    check_answer(Updater(config(linux_profile())).check(), offer("1.0.2"), "linux array", "");
    // Two values are too few to describe an update, yet the answer is no offer and not an error.
    serve_feed(R"(["",""])");
    check_answer(Updater(config(linux_profile())).check(), no_offer(), "short array", "");
}

TEST_F(UpdateCheck, RedirectsAreNotFollowedAndOtherCertificatesAreRefused) {
    server.route("/lumaret/latest.json",
                 json::parse(R"({"status":302,"headers":[["Location","/other.json"]],"body":""})").value());
    // The target exists and would answer with a valid empty feed. If the redirect were followed,
    // the result would be no offer instead of the error expected below.
    server.route("/other.json", TestHttpServer::reply(200, "{}"));
    check_answer(Updater(config()).check(), error("Update server returned HTTP 302"), "302", "");
    EXPECT_EQ(server.requests().size(), 1u);

    UpdaterConfig other = config();
    // Trusts a different authority from the one behind the server's certificate.
    other.ca_file = TestCertificates::get().other_ca_file;
    // The end of the message is left open with "…", since its wording comes from the TLS library.
    check_answer(Updater(other).check(), error("Update check failed: SSL certificate problem: …"), "other CA",
                 "");
    // Still the one request from before: the connection failed before any request was sent over
    // it.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheck, ABuildForAnotherArchitectureIsNeverOffered) {
    serve_feed(
        feed_for(linux_profile(),
                 R"({"{p}_version":"1.0.2","{p}_channel":"stable","{p}_url":"{url}","{p}_sha256":"{sha}"})"));
    // Works on a copy, so the profile used by the last check keeps its own setting.
    PlatformProfile other = linux_profile();
    other.has_builds = false;
    check_answer(Updater(config(other)).check(), no_offer(), "other architecture", "");
    // The answer is settled before the network is used, so the server never hears of this check.
    EXPECT_EQ(server.requests().size(), 0u);
    // The feed has not changed, so the earlier refusal came from `has_builds` alone and not from
    // anything in the feed.
    check_answer(Updater(config(linux_profile())).check(), offer("1.0.2"), "this architecture",
                 "https://" + host() + "/lumaret/files/Lumaret_1.0.2_amd64.deb");
}

// A plain TEST without the fixture, so no test server is set up for it. Of the configuration only
// the host is set.
TEST(UpdateCheckWithoutHost, AnswersNoOfferWithoutAnyRequest) {
    UpdaterConfig c;
    c.host = "";
    auto info = Updater(c).check();
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(*info, no_update_info());
    // The download is refused as well, although the address is shaped like a package's and the
    // digest is `VALID_SHA`: an address handed in by the caller is not accepted on its own.
    auto download =
        Updater(c).download_and_install("https://x/lumaret/files/Lumaret_1.0.2_amd64.deb", VALID_SHA);
    ASSERT_FALSE(download.ok());
    EXPECT_EQ(download.message(), OFFER_CHANGED);
}

}  // namespace
}  // namespace lumaret::updater
