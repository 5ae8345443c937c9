#pragma once

// A TLS test server playing the update host, and feeds written for either platform profile.

#include <gtest/gtest.h>

#include <string>

#include "common/digest.h"
#include "support/http_server.h"
#include "updater.h"

namespace lumaret::updater::testing_support {

using test_support::TestCertificates;
using test_support::TestHttpServer;
using namespace std::chrono_literals;

inline const std::string VALID_SHA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Replaces every occurrence of `from` in `text`.
inline std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
    return text;
}

class UpdateHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start(TestHttpServer::Mode::Tls)); }

    std::string host() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // The official installer address of a version for a profile.
    std::string official_url(const PlatformProfile& p, const std::string& version) const {
        return "https://" + host() + "/lumaret/files/Lumaret_" + version + std::string(p.installer_suffix);
    }
    // A feed template with {p} for the key prefix, {url} for the official 1.0.2 address, {url:V} for
    // that of version V, {host} and {sha}.
    std::string feed_for(const PlatformProfile& p, std::string feed) const {
        for (size_t at; (at = feed.find("{url:")) != std::string::npos;) {
            size_t end = feed.find('}', at);
            feed.replace(at, end - at + 1, official_url(p, feed.substr(at + 5, end - at - 5)));
        }
        feed = replace_all(feed, "{url}", official_url(p, "1.0.2"));
        feed = replace_all(feed, "{p}", std::string(p.key_prefix));
        feed = replace_all(feed, "{host}", host());
        return replace_all(feed, "{sha}", VALID_SHA);
    }
    void serve_feed(const std::string& body, int status = 200) {
        server.route("/lumaret/latest.json", TestHttpServer::reply(status, body));
    }
    UpdaterConfig config(const PlatformProfile& p = linux_profile()) const {
        UpdaterConfig c;
        c.host = host();
        c.ca_file = TestCertificates::get().ca_file;
        c.profile = &p;
        c.client_timeout = 20s;
        c.feed_timeout = 20s;
        return c;
    }

    TestHttpServer server;
};

}  // namespace lumaret::updater::testing_support
