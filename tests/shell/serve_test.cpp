// lumaret-serve's protocol, against a host started in this process on a free port.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <system_error>
#include <thread>

#include "common/json.h"
#include "lib/events.h"
#include "raw_http.h"
#include "shell/embedded.h"
#include "shell/serve/serve_host.h"

using namespace lumaret;
using namespace lumaret::shell;
using namespace lumaret::test;

namespace {

// Runs a serve host inside the test process, talks to it over loopback sockets and compares the
// raw replies. A fixture starts the host with this token on a free port, points the event sink at
// it and undoes both after each test. Plain tests send a request through the get, post or invoke
// helpers and check status, headers and body. Stream tests open the event stream first, then cause
// events, then read until enough data lines have arrived. Two later groups change how the host
// works: one takes over thread starting, the other shrinks the answer parts so that small answers
// are split.
constexpr const char* TOKEN = "0123456789abcdef-test-token";

class ServeTest : public ::testing::Test {
protected:
    // The test body is skipped when this fails at an ASSERT, but TearDown still runs, so TearDown
    // has to cope with a null host_.
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart. Tests within one
        // process get the same path, so each relies on the previous TearDown having removed it.
        home_ = std::filesystem::temp_directory_path() / ("lumaret-serve-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        // Each variable gets its own folder below home_, such as home_/HOME. They are set before
        // the host starts so that it sees them from the beginning. Only the variables are set
        // here; the folders are not created.
        for (const char* var :
             {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            ::setenv(var, (home_ / var).c_str(), 1);
        }
        // Port 0 lets the kernel choose a free port, so the real number has to be read back from
        // port() once the host is running.
        auto started = ServeHost::start({0, TOKEN});
        ASSERT_TRUE(started.ok()) << started.message();
        host_ = std::move(*started);
        // Events that a test emits directly, without an HTTP request, reach this host's streams
        // through this sink.
        replace_event_sink_for_tests(host_->event_sink());
        authority_ = "127.0.0.1:" + std::to_string(host_->port());
    }
    void TearDown() override {
        // The sink came from the host, so it is taken out first; the other order could leave later
        // events going to a host that is gone.
        replace_event_sink_for_tests(nullptr);
        host_.reset();
        std::filesystem::remove_all(home_);
    }

    // The host argument only fills the Host header. The connection itself goes to the loopback
    // port whatever the header says, which lets a test claim any name.
    RawResponse get(const std::string& target, const std::string& host) {
        return raw_request(host_->port(), request_text("GET", target, host));
    }
    RawResponse post(const std::string& path, const std::string& body, const std::string& authorization,
                     std::map<std::string, std::string> headers = {}) {
        // An empty string leaves the header out altogether, which is a different case from sending
        // "Bearer " with nothing after it. A value given here replaces an Authorization entry in
        // headers.
        if (!authorization.empty()) headers["Authorization"] = authorization;
        headers["Content-Type"] = "application/json";
        return raw_request(host_->port(), request_text("POST", path, authority_, headers, body));
    }
    RawResponse invoke(const std::string& body, std::map<std::string, std::string> headers = {}) {
        return post("/__host/invoke", body, std::string("Bearer ") + TOKEN, std::move(headers));
    }

    // Opens the event stream of page `client`; returns the socket after the stream's head arrived.
    int open_stream(const std::string& client) {
        const int fd = connect_loopback(host_->port());
        // The event stream takes its token from the query, unlike the POST endpoints, which read
        // the Authorization header. The client name is what later ties channel messages and answer
        // counts to this stream.
        send_all(fd, request_text("GET", "/__host/events?token=" + std::string(TOKEN) + "&client=" + client,
                                  authority_));
        // The inner search finds the end of the head, and the outer one a blank line after it, so
        // the stream's first block must have arrived too. "\r\n\r\n" holds no "\n\n" itself, and
        // while the head is incomplete the search starts at npos and finds nothing.
        const std::string head =
            read_until(fd, [](const std::string& t) { return t.find("\n\n", t.find("\r\n\r\n")) != t.npos; });
        EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
        return fd;
    }
    // Counts the "data: " marks in the text so far and stops at count. A payload containing that
    // text would be counted as well, so test payloads must avoid it.
    static std::string read_events(int fd, size_t count) {
        return read_until(fd, [count](const std::string& t) {
            size_t n = 0;
            for (size_t at = t.find("data: "); at != std::string::npos; at = t.find("data: ", at + 1)) ++n;
            return n >= count;
        });
    }

    std::filesystem::path home_;
    std::unique_ptr<ServeHost> host_;
    std::string authority_;
};

}  // namespace

TEST_F(ServeTest, OnlyRequestsNamingTheServerByItsOwnAddressAreServed) {
    const std::string port = std::to_string(host_->port());
    // Port 65535 has no successor, so 1 stands in for it; any valid port other than the host's own
    // will do.
    const std::string other_port = std::to_string(host_->port() == 65535 ? 1 : host_->port() + 1);
    // A bare name fails because the port is part of the comparison, while letter case does not
    // matter. The entry that continues after the port catches a check that compares only the
    // beginning, and the empty entry covers a Host without a value.
    const std::vector<std::pair<std::string, int>> cases = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"127.0.0.1", 403},
        {"localhost", 403},
        {"127.0.0.1:" + other_port, 403},
        {"evil.example:" + port, 403},
        {"localhost:" + port + ".evil.example", 403},
        {"[::1]:" + port, 403},
        {"", 403},
    };
    for (const auto& [host, status] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(get("/", host).status, status);
        // The check comes before the token's: even a caller that knows the token is refused.
        const auto invoked =
            raw_request(host_->port(), request_text("POST", "/__host/invoke", host,
                                                    {{"Authorization", std::string("Bearer ") + TOKEN}},
                                                    R"({"cmd":"get_app_version"})"));
        EXPECT_EQ(invoked.status, status == 200 ? 200 : 403);
    }
}

TEST_F(ServeTest, TheHostEndpointsNeedTheToken) {
    // The scheme may be written in either case, but the token must match as a whole: one extra
    // character at its end is refused. The first entry sends no header at all.
    const std::vector<std::pair<std::string, int>> authorizations = {
        {"", 401},
        {"Bearer", 401},
        {"Bearer ", 401},
        {"Bearer wrong", 401},
        {std::string("Bearer ") + TOKEN + "x", 401},
        {std::string("Basic ") + TOKEN, 401},
        {std::string("Bearer ") + TOKEN, 200},
        {std::string("bearer ") + TOKEN, 200},
    };
    for (const auto& [authorization, status] : authorizations) {
        SCOPED_TRACE(authorization);
        // The bodies are valid for their endpoints, so the status depends on the authorization
        // alone. The close request succeeds in the last two rows and the host goes on serving,
        // because closing only announces a wish to the page.
        EXPECT_EQ(post("/__host/invoke", R"({"cmd":"get_app_version"})", authorization).status, status);
        EXPECT_EQ(post("/__host/dialog", R"({"answers":[]})", authorization).status, status);
        EXPECT_EQ(post("/__host/close", "", authorization).status, status);
        EXPECT_EQ(post("/__host/shortcut", "", authorization).status, status);
    }
    // A missing token and a wrong one get the same status here, as they do in the header.
    EXPECT_EQ(get("/__host/events", authority_).status, 401);
    EXPECT_EQ(get("/__host/events?token=wrong", authority_).status, 401);
    // The page and its bridge need no token: the token reaches the page only in the URL fragment.
    EXPECT_EQ(get("/__host/bridge.js", authority_).status, 200);
}

TEST_F(ServeTest, PagesCarryThePolicyAndTheBridgeBeforeTheirFirstScript) {
    // The last path names a place inside the page, not a file, and must still bring the page
    // itself.
    for (const std::string target : {"/", "/index.html", "/vault/some/note"}) {
        SCOPED_TRACE(target);
        RawResponse page = get(target, authority_);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.headers["content-type"], "text/html");
        EXPECT_EQ(page.headers["content-security-policy"], CONTENT_SECURITY_POLICY);
        EXPECT_EQ(page.headers["access-control-allow-origin"], "http://" + authority_);
        const size_t bridge = page.body.find("<script src=\"/__host/bridge.js\"></script>");
        ASSERT_NE(bridge, std::string::npos);
        // The bridge tag has to be the first script of the page, so that what it sets up exists
        // before the page's own scripts run.
        EXPECT_EQ(page.body.find("<script"), bridge);
        // The file name begins 14 characters into the tag, so a search from 20 characters on
        // passes over the tag just found and would meet only a second copy.
        EXPECT_EQ(page.body.find("__host/bridge.js", bridge + 20), std::string::npos) << "inserted once";
    }
    RawResponse icon = get("/favicon.svg", authority_);
    EXPECT_EQ(icon.headers["content-type"], "image/svg+xml");
    EXPECT_EQ(icon.headers["content-security-policy"], CONTENT_SECURITY_POLICY);
    // Files other than pages carry the policy header too, but their bytes must be the embedded
    // ones, with nothing inserted.
    EXPECT_EQ(icon.body, read_embedded_file("/favicon.svg"));

    RawResponse bridge = get("/__host/bridge.js", authority_);
    EXPECT_EQ(bridge.headers["content-type"], "text/javascript");
    EXPECT_NE(bridge.body.find("lumaretHost"), std::string::npos);
}

TEST_F(ServeTest, InvokeAnswersWithOkOrErr) {
    // A command that fails is still a successful request: the status is 200 and the failure stands
    // in "err". The order of the last two cases matters, since is_fullscreen reports the state
    // that set_fullscreen left behind.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"cmd":"get_app_version","args":{}})", R"({"ok":"1.0.1"})"},
        {R"({"cmd":"get_app_version"})", R"({"ok":"1.0.1"})"},
        {R"({"cmd":"no_such_command","args":{}})", R"({"err":"Command no_such_command not found"})"},
        {R"({"cmd":"plugin:window|close","args":{}})",
         R"({"err":"Command plugin:window|close not allowed by ACL"})"},
        {R"({"cmd":"plugin:tray|new","args":{}})",
         R"({"err":"Command plugin:tray|new is not available on this platform"})"},
        {R"({"cmd":"plugin:window|set_fullscreen","args":{"value":true}})", R"({"ok":null})"},
        {R"({"cmd":"plugin:window|is_fullscreen","args":{}})", R"({"ok":true})"},
    };
    for (const auto& [body, answer] : cases) {
        SCOPED_TRACE(body);
        RawResponse r = invoke(body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.headers["content-type"], "application/json");
        EXPECT_EQ(r.body, answer);
    }
    // Status 400 is kept for bodies that are no call at all: empty, not JSON, not an object, or
    // without a cmd that is a string.
    for (const std::string bad : {"", "not json", "[]", R"({"args":{}})", R"({"cmd":42})"}) {
        EXPECT_EQ(invoke(bad).status, 400) << bad;
    }
}

TEST_F(ServeTest, DialogAnswersAreQueuedForTheNextDialogs) {
    // One queue serves open and save dialogs alike, and each dialog takes the next entry. Here the
    // two open calls take "/tmp/Vault" and null, and the save call takes "/tmp/out.html"; null
    // means the user cancelled.
    EXPECT_EQ(post("/__host/dialog", R"({"answers":["/tmp/Vault",null,"/tmp/out.html"]})",
                   std::string("Bearer ") + TOKEN)
                  .status,
              200);
    EXPECT_EQ(invoke(R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true}}})").body,
              R"({"ok":"/tmp/Vault"})");
    EXPECT_EQ(invoke(R"({"cmd":"plugin:dialog|open","args":{}})").body, R"({"ok":null})");
    EXPECT_EQ(invoke(R"({"cmd":"plugin:dialog|save","args":{}})").body, R"({"ok":"/tmp/out.html"})");
    // The list must be present, be an array and hold only strings or nulls.
    for (const std::string bad :
         {R"({})", R"({"answers":"x"})", R"({"answers":[1]})", R"({"answers":[{"a":1}]})"}) {
        EXPECT_EQ(post("/__host/dialog", bad, std::string("Bearer ") + TOKEN).status, 400) << bad;
    }
}

namespace {

// The id of the dialog a call left to the page, from the host's {"dialog": …} reply.
std::string page_dialog_id(const RawResponse& reply, std::string_view kind) {
    // Fatal ASSERT macros work only in functions that return void, so this helper records failures
    // and goes on. The checks below keep it from reading a reply that did not parse.
    auto parsed = json::parse_value(reply.body);
    EXPECT_TRUE(parsed.ok()) << reply.body;
    const json::Value* dialog = parsed.ok() ? parsed->find("dialog") : nullptr;
    if (!dialog || !dialog->find("id") || !dialog->find("kind")) {
        ADD_FAILURE() << "not left to the page: " << reply.body;
        // An empty id lets the calling test continue; the failure has already been recorded.
        return "";
    }
    EXPECT_EQ(dialog->find("kind")->as_string(), kind);
    return dialog->find("id")->as_string();
}

// The id is escaped as a JSON string, but the answer goes in as it stands, so a test can send any
// JSON type. For example, "nope" and "null" give {"id":"nope","answer":null}.
std::string answer_body(const std::string& id, const std::string& answer_json) {
    return R"({"id":)" + json::write(json::Value(id)) + R"(,"answer":)" + answer_json + "}";
}

}  // namespace

TEST_F(ServeTest, ADialogWithNoQueuedAnswerIsLeftToThePageAndItsChoiceIsTheAnswer) {
    const std::string bearer = std::string("Bearer ") + TOKEN;
    const auto target = home_ / "exports" / "Note.html";

    // The save dialog: the page's choice is what the call returns, and it counts as chosen by the
    // user, so the export may write there (and only there).
    RawResponse saved =
        invoke(R"({"cmd":"plugin:dialog|save","args":{"options":{"defaultPath":"Note.html"}}})");
    // The call's options travel on to the page, which needs them to show the dialog.
    EXPECT_NE(saved.body.find(R"("options":{"defaultPath":"Note.html"})"), std::string::npos) << saved.body;
    const std::string save_id = page_dialog_id(saved, "save");
    // This path holds a needless "." step, exports/./Note.html, to show that the host tidies the
    // choice to exports/Note.html before returning it.
    const std::string typed = (home_ / "exports" / "." / "Note.html").string();
    RawResponse chosen =
        post("/__host/dialog/answer", answer_body(save_id, json::write(json::Value(typed))), bearer);
    EXPECT_EQ(chosen.status, 200);
    EXPECT_EQ(chosen.body, R"({"ok":)" + json::write(json::Value(target.string())) + "}")
        << "the path made plain";
    EXPECT_EQ(post("/__host/dialog/answer", answer_body(save_id, "null"), bearer).status, 404)
        << "answered once";

    // Sends the export through the host like a page would, so the check on chosen paths is part of
    // what is tested.
    const auto export_to = [&](const std::filesystem::path& path) {
        return invoke(R"({"cmd":"export_text_file","args":{"targetPath":)" +
                      json::write(json::Value(path.string())) + R"(,"content":"<p>x</p>"}})");
    };
    // The test does not create the exports folder, so a successful write also shows that a missing
    // parent folder is made.
    EXPECT_EQ(export_to(target).body, R"({"ok":null})");
    std::ifstream written(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "<p>x</p>");
    // The file lies in the same folder as the chosen one: the permission covers the single path,
    // not its folder.
    EXPECT_NE(export_to(home_ / "exports" / "Other.html").body.find("err"), std::string::npos);

    // Answers of the wrong form leave the dialog waiting; cancelling answers null.
    const std::string open_id = page_dialog_id(
        invoke(R"({"cmd":"plugin:dialog|open","args":{"options":{"directory":true}}})"), "open");
    for (const std::string bad :
         {R"("relative/path")", R"("")", R"("/a\u0000b")", R"("/a\nb")", R"(["/a"])", "true", "7"}) {
        EXPECT_EQ(post("/__host/dialog/answer", answer_body(open_id, bad), bearer).status, 400) << bad;
    }
    EXPECT_EQ(post("/__host/dialog/answer", answer_body(open_id, "null"), bearer).body, R"({"ok":null})");

    // A dialog that takes several paths takes a list; a message takes true or false.
    const std::string many_id = page_dialog_id(
        invoke(R"({"cmd":"plugin:dialog|open","args":{"options":{"multiple":true}}})"), "open");
    // Each entry of the list is tidied by itself: "/b/../c" becomes "/c".
    EXPECT_EQ(post("/__host/dialog/answer", answer_body(many_id, R"(["/a","/b/../c"])"), bearer).body,
              R"({"ok":["/a","/c"]})");
    const std::string message_id = page_dialog_id(
        invoke(R"({"cmd":"plugin:dialog|message","args":{"message":"Hi","okLabel":"Fine"}})"), "message");
    // A path is no answer to a message, and the refusal leaves the message waiting, which is why
    // the next line can still answer it.
    EXPECT_EQ(post("/__host/dialog/answer", answer_body(message_id, R"("/x")"), bearer).status, 400);
    EXPECT_EQ(post("/__host/dialog/answer", answer_body(message_id, "true"), bearer).body, R"({"ok":true})");

    // An unknown id gives 404, but without the token the same request gives 401, so the token is
    // checked before the id. A body without the fields gives 400.
    EXPECT_EQ(post("/__host/dialog/answer", answer_body("nope", "null"), bearer).status, 404);
    EXPECT_EQ(post("/__host/dialog/answer", answer_body("nope", "null"), "").status, 401);
    EXPECT_EQ(post("/__host/dialog/answer", "{}", bearer).status, 400);
}

TEST_F(ServeTest, DialogsThePageNeverAnsweredAreCancelledOldestFirst) {
    std::vector<std::string> ids;
    // The comparison is <=, so this opens one dialog more than the limit, which is just enough to
    // push out the first.
    for (size_t i = 0; i <= MAX_PAGE_DIALOGS; ++i) {
        ids.push_back(page_dialog_id(invoke(R"({"cmd":"plugin:dialog|open","args":{}})"), "open"));
    }
    const std::string bearer = std::string("Bearer ") + TOKEN;
    EXPECT_EQ(post("/__host/dialog/answer", answer_body(ids.front(), "null"), bearer).status, 404);
    EXPECT_EQ(post("/__host/dialog/answer", answer_body(ids.back(), "null"), bearer).status, 200);
}

TEST_F(ServeTest, TheFolderListingShowsOneLevelOfVisibleFoldersAndNeedsTheToken) {
    const auto place = home_ / "place";
    for (const char* dir : {"place/Notes/deeper", "place/b", "place/.hidden", "outside"}) {
        std::filesystem::create_directories(home_ / dir);
    }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // folder is listed.
    std::ofstream(place / "file.md") << "x";
    // A link is listed as what it leads to: Linked counts as a folder and link-to-file as a file,
    // while dangling leads nowhere and appears in neither list.
    std::filesystem::create_directory_symlink(home_ / "outside", place / "Linked");
    std::filesystem::create_symlink(place / "file.md", place / "link-to-file");
    std::filesystem::create_symlink(place / "missing", place / "dangling");
    std::ofstream(place / ".dotfile") << "x";

    // The get helper sends no Authorization header, so this builds its own request and can leave
    // the header out for the refusal cases.
    const auto list = [&](const std::string& query, const std::string& authorization) {
        std::map<std::string, std::string> headers;
        if (!authorization.empty()) headers["Authorization"] = authorization;
        return raw_request(host_->port(),
                           request_text("GET", "/__host/folders" + query, authority_, headers));
    };
    const std::string bearer = std::string("Bearer ") + TOKEN;
    // The fixture's HOME is a folder of its own inside the test's folder.
    std::filesystem::create_directories(home_ / "HOME");
    const std::string home = json::write(json::Value((home_ / "HOME").string()));
    // The ".." step must be resolved before listing: place/Notes/.. is place, and its parent is
    // then home_.
    RawResponse listed = list("?path=" + place.string() + "/Notes/..", bearer);
    EXPECT_EQ(listed.status, 200);
    // The order ignores letter case; by byte value "Linked" and "Notes" would come before "b".
    // Names that start with a dot are missing, and so is "deeper", which lies one level further
    // down.
    EXPECT_EQ(
        listed.body,
        R"({"ok":{"path":)" + json::write(json::Value(place.string())) + R"(,"parent":)" +
            json::write(json::Value(home_.string())) + R"(,"home":)" + home +
            R"(,"folders":["b","Linked","Notes"],"files":["file.md","link-to-file"],"truncated":false}})");

    // Without a path: the user's home folder.
    RawResponse at_home = list("", bearer);
    EXPECT_NE(at_home.body.find(R"({"ok":{"path":)" + home), std::string::npos) << at_home.body;
    EXPECT_NE(at_home.body.find(R"("folders":[)"), std::string::npos) << at_home.body;
    // The root has no folder above it, so its parent is null, not "/" again.
    EXPECT_NE(list("?path=/", bearer).body.find(R"("parent":null)"), std::string::npos);

    // Folder errors come back as "err" in the body, like those of a command. The %00 case shows
    // that the query is decoded before the path is checked, and the last two end with the system's
    // own error text.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"?path=relative", "Path must be absolute: relative"},
        {"?path=/a%00b", "Path contains a control character"},
        {"?path=" + place.string() + "/file.md",
         "Cannot open the folder " + place.string() + "/file.md: Not a directory"},
        {"?path=" + place.string() + "/missing",
         "Cannot open the folder " + place.string() + "/missing: No such file or directory"},
    };
    for (const auto& [query, error] : refused) {
        EXPECT_EQ(list(query, bearer).body, R"({"err":)" + json::write(json::Value(error)) + "}") << query;
    }
    EXPECT_EQ(list("", "").status, 401);
    EXPECT_EQ(list("?token=" + std::string(TOKEN), "").status, 401) << "the token goes in the header";
}

TEST(ServeThreads, AConnectionWithoutAThreadIsToldSoAndTheHostGoesOn) {
    // How many thread starts still fail. The host's thread starter holds a reference to this, so
    // it is declared before the host and outlives it.
    std::atomic<int> refusals{1};
    ServeOptions options{0, TOKEN};
    options.start_thread = [&](std::function<void()> job) {
        // fetch_sub returns the value before the subtraction: the first call sees 1 and throws,
        // the second sees 0 and starts its thread, and later calls see negative numbers.
        if (refusals.fetch_sub(1) > 0)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(std::move(job)).detach();
    };
    auto host = ServeHost::start(std::move(options));
    ASSERT_TRUE(host.ok()) << host.message();
    const std::string authority = "127.0.0.1:" + std::to_string((*host)->port());
    // The same text is sent twice, so the thread is the only difference between the refusal and
    // the answer.
    const std::string request =
        request_text("POST", "/__host/invoke", authority, {{"Authorization", std::string("Bearer ") + TOKEN}},
                     R"({"cmd":"get_app_version"})");
    RawResponse refused = raw_request((*host)->port(), request);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "Too many connections");
    EXPECT_EQ(raw_request((*host)->port(), request).body, R"({"ok":"1.0.1"})");
}

TEST_F(ServeTest, TheEventStreamCarriesEventsAndChannelMessagesInOrder) {
    const int fd = open_stream("page-1");
    const std::string bearer = std::string("Bearer ") + TOKEN;
    // The stream is open before anything is sent. Each post returns before the next step begins,
    // which fixes the order that the comparison below expects.
    EXPECT_EQ(post("/__host/shortcut", "", bearer).status, 200);
    EXPECT_EQ(post("/__host/close", "", bearer).status, 200);
    emit_event("vault-changed", json::Value("/tmp/Vault"));
    // The part of the channel's id before the colon names the page, which is how the message finds
    // this stream.
    send_channel_message("page-1:1", R"({"phase":"upload"})");
    // A payload that arrives written over several lines still travels as one data line.
    emit_event_json("index-progress", "[\n  \"/tmp/Vault\",\n  3,\n  0\n]");

    const std::string stream = read_events(fd, 5);
    ::close(fd);
    // Events carry "event" and "payload", channel messages "channel" and "message". An event
    // without data still has a payload, null, and a blank line ends each one.
    const std::string expected =
        "data: {\"event\":\"open-quick-capture\",\"payload\":null}\n\n"
        "data: {\"event\":\"window-close-requested\",\"payload\":null}\n\n"
        "data: {\"event\":\"vault-changed\",\"payload\":\"/tmp/Vault\"}\n\n"
        "data: {\"channel\":\"page-1:1\",\"message\":{\"phase\":\"upload\"}}\n\n"
        "data: {\"event\":\"index-progress\",\"payload\":[\"/tmp/Vault\",3,0]}\n\n";
    // Whatever the stream holds before its first data line is left out of the comparison.
    const size_t first = stream.find("data: ");
    ASSERT_NE(first, std::string::npos) << stream;
    EXPECT_EQ(stream.substr(first), expected);
}

TEST_F(ServeTest, AnAnswerTellsItsPageHowManyMessagesWereSentBeforeIt) {
    const int fd = open_stream("page-7");
    send_channel_message("page-7:1", "1");
    send_channel_message("page-7:1", "2");
    // A command that emits before it answers: the event is counted in its own answer.
    RawResponse emitted = invoke(R"({"cmd":"plugin:event|emit","args":{"event":"ping","payload":3}})",
                                 {{"X-Lumaret-Client", "page-7"}});
    EXPECT_EQ(emitted.body, R"({"ok":null})");
    // Two channel messages and the ping make 3. From this number the page can tell which messages
    // to take in before it handles the answer.
    EXPECT_EQ(emitted.headers["x-lumaret-events"], "3");
    // This call emits nothing and still reports 3: the number is a running total for the stream,
    // not a count for one call.
    EXPECT_EQ(
        invoke(R"({"cmd":"get_app_version"})", {{"X-Lumaret-Client", "page-7"}}).headers["x-lumaret-events"],
        "3");
    // A page without a stream gets no count, so it never waits for messages that cannot come.
    EXPECT_EQ(invoke(R"({"cmd":"get_app_version"})", {{"X-Lumaret-Client", "page-8"}})
                  .headers.count("x-lumaret-events"),
              0u);
    const std::string stream = read_events(fd, 3);
    ::close(fd);
    EXPECT_NE(stream.find("data: {\"event\":\"ping\",\"payload\":3}"), std::string::npos) << stream;
}

TEST_F(ServeTest, MalformedOrOversizedRequestsAreRefused) {
    const uint16_t port = host_->port();
    // Written out byte by byte, because the cases are about the form of the request itself. An
    // announced length that is too large is refused from the header alone, as no body follows it
    // here. A known endpoint called with the wrong method gives 405, an unknown one 404.
    const std::vector<std::pair<std::string, int>> cases = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: " + authority_ + "\r\n\r\n", 400},
        {"GET /\x01 HTTP/1.1\r\nHost: " + authority_ + "\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: " + authority_ + "\r\n folded\r\n\r\n", 400},
        {"POST /__host/invoke HTTP/1.1\r\nHost: " + authority_ +
             "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         501},
        {"POST /__host/invoke HTTP/1.1\r\nHost: " + authority_ + "\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST /__host/invoke HTTP/1.1\r\nHost: " + authority_ + "\r\nContent-Length: 99999999999\r\n\r\n",
         413},
        {"GET / HTTP/1.1\r\nHost: " + authority_ + "\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431},
        {"DELETE / HTTP/1.1\r\nHost: " + authority_ + "\r\nConnection: close\r\n\r\n", 405},
        {"GET /__host/invoke HTTP/1.1\r\nHost: " + authority_ + "\r\nConnection: close\r\n\r\n", 405},
        {"GET /__host/nothing HTTP/1.1\r\nHost: " + authority_ + "\r\nConnection: close\r\n\r\n", 404},
    };
    for (const auto& [request, status] : cases) {
        // The cut keeps the 40000-byte header out of the failure text.
        SCOPED_TRACE(request.substr(0, 60));
        EXPECT_EQ(raw_request(port, request).status, status);
    }
    // The server is still there after all of that.
    EXPECT_EQ(get("/", authority_).status, 200);
}

TEST_F(ServeTest, KeepAliveConnectionsServeSeveralRequests) {
    const int fd = connect_loopback(host_->port());
    const std::string body = R"({"cmd":"get_app_version"})";
    std::string both;
    // Both requests go out in a single send, so the server must use Content-Length to find where
    // the first ends and keep the remaining bytes for the second.
    for (int i = 0; i < 2; ++i) {
        both += "POST /__host/invoke HTTP/1.1\r\nHost: " + authority_ + "\r\nAuthorization: Bearer " + TOKEN +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    send_all(fd, both);
    const std::string text = read_until(
        fd, [](const std::string& t) { return t.find(R"({"ok":"1.0.1"})") != t.rfind(R"({"ok":"1.0.1"})"); });
    ::close(fd);
    // The condition above only decides when reading stops, so the result is checked again here.
    EXPECT_NE(text.find(R"({"ok":"1.0.1"})"), text.rfind(R"({"ok":"1.0.1"})")) << text;
}

TEST_F(ServeTest, DestroyingTheWindowStopsTheServerAfterItsAnswer) {
    EXPECT_FALSE(host_->stop_requested());
    EXPECT_EQ(invoke(R"({"cmd":"plugin:window|destroy","args":{"label":"main"}})").body, R"({"ok":null})");
    // Read without waiting, so the request to stop must already be recorded when the answer
    // reaches the client.
    EXPECT_TRUE(host_->stop_requested());
    // Returns only if the server really ends; otherwise the test would hang here.
    host_->wait_until_stopped();
}

TEST(ServeToken, TheTokenFileGivesItsFirstLine) {
    const auto dir = std::filesystem::temp_directory_path() / ("lumaret-token-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // An empty second value means that reading must fail. A file whose first line is empty is
    // refused, even though a usable line follows, and a carriage return before the line end is not
    // part of the token.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"abc\n", "abc"}, {"abc\r\nsecond\n", "abc"}, {"abc", "abc"}, {"", ""}, {"\nabc\n", ""}};
    for (const auto& [content, token] : files) {
        const auto file = dir / "token";
        {
            // The inner block closes the stream, so the content is on disk before it is read.
            // Binary mode keeps "\r\n" as written, and trunc clears the previous case.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << content;
        }
        auto read = read_token_file(file);
        if (token.empty()) {
            EXPECT_FALSE(read.ok()) << content;
        } else {
            ASSERT_TRUE(read.ok()) << content;
            EXPECT_EQ(*read, token);
        }
    }
    EXPECT_FALSE(read_token_file(dir / "missing").ok());
    std::filesystem::remove_all(dir);

    auto random = random_token();
    ASSERT_TRUE(random.ok());
    // 64 hexadecimal digits stand for 32 bytes.
    EXPECT_EQ(random->size(), 64u);
    EXPECT_EQ(random->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*random, *random_token());
}

namespace {

// A host whose answers come in parts of five bytes, so that the version's answer
// ({"ok":"1.0.1"}, 15 bytes) takes three.
class ServeParts : public ServeTest {
protected:
    void SetUp() override {
        // Set before the host starts, and put back to 0 only after the host is gone, so that no
        // host of another test runs with tiny parts.
        set_answer_part_bytes_for_tests(5);
        ServeTest::SetUp();
    }
    void TearDown() override {
        ServeTest::TearDown();
        set_answer_part_bytes_for_tests(0);
    }
    RawResponse part(const std::string& id, const std::string& index, const std::string& client) {
        // Both values go into the JSON unquoted, so a test can pass -1 or a quoted "1" to send an
        // index of the wrong form.
        return post("/__host/invoke/part", "{\"id\":" + id + ",\"index\":" + index + "}",
                    std::string("Bearer ") + TOKEN, {{"X-Lumaret-Client", client}});
    }
    // The first part of the version's answer for `client`, and the answer's id.
    std::string first_part(const std::string& client) {
        RawResponse first = invoke(R"({"cmd":"get_app_version"})", {{"X-Lumaret-Client", client}});
        EXPECT_EQ(first.status, 200);
        // The first part comes with the call itself. The whole answer splits into {"ok" and :"1.0
        // and .1"}, which are parts 0, 1 and 2.
        EXPECT_EQ(first.body, R"({"ok")");
        // The header holds the answer's id, a space and the number of parts: "12 3" would mean
        // answer 12 in three parts.
        const std::string named = first.headers["x-lumaret-parts"];
        EXPECT_EQ(named.substr(named.find(' ') + 1), "3") << named;
        return named.substr(0, named.find(' '));
    }
};

}  // namespace

TEST_F(ServeParts, ALargeAnswerComesInPartsAskedForInAnyOrderThatJoinToTheWholeAnswer) {
    const std::string id = first_part("page-1");
    // Part 0 has already arrived, so only 1 and 2 are asked for, here in reverse order.
    RawResponse last = part(id, "2", "page-1");
    RawResponse middle = part(id, "1", "page-1");
    EXPECT_EQ(middle.headers["content-type"], "application/octet-stream");
    EXPECT_EQ(std::string(R"({"ok")") + middle.body + last.body, R"({"ok":"1.0.1"})");
    // Every part was sent once: the answer is forgotten.
    EXPECT_EQ(part(id, "1", "page-1").status, 404);
}

TEST_F(ServeParts, PartsAreRefusedToOtherPagesAndOnceForgotten) {
    const std::string id = first_part("page-1");
    struct Case {
        const char* name;
        std::string id;
        std::string index;
        std::string client;
        int status;
    };
    // Valid indexes are 0 to 2, so 3 is the first one past the end. Requests that are well formed
    // but match nothing get 404, the same status as for another page's answer, while an index of
    // the wrong form gets 400.
    const Case cases[] = {
        {"another page's answer", id, "1", "page-2", 404},
        {"a part past the answer's end", id, "3", "page-1", 404},
        {"an answer never kept", "999", "1", "page-1", 404},
        {"a negative index", id, "-1", "page-1", 400},
        {"an index that is no number", id, "\"1\"", "page-1", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(part(c.id, c.index, c.client).status, c.status);
    }
    EXPECT_EQ(post("/__host/invoke/part", "{\"id\":" + id + ",\"index\":1}", "").status, 401);
    // The refusals left the answer for its own page, and a part may be asked for twice.
    EXPECT_EQ(part(id, "1", "page-1").body, R"(:"1.0)");
    // Sending a part again is allowed as long as another is outstanding; part 2 has not been sent,
    // so the answer is still kept.
    EXPECT_EQ(part(id, "1", "page-1").body, R"(:"1.0)");
    // Beyond the kept answers, the oldest is forgotten.
    for (size_t i = 0; i < MAX_PARTED_ANSWERS; ++i) first_part("page-1");
    EXPECT_EQ(part(id, "2", "page-1").status, 404);
}

// A burst of large answers, as the note index asks for its pages: the browser sends every call
// before any part request, so each answer must still be kept when its parts are asked for.
TEST_F(ServeParts, EveryAnswerOfABurstOfCallsKeepsItsParts) {
    std::vector<std::string> ids;
    // All 32 calls are made before the first request for a part, so MAX_PARTED_ANSWERS must be at
    // least 32 or the earliest answers would be gone.
    for (int i = 0; i < 32; ++i) ids.push_back(first_part("page-1"));
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        EXPECT_EQ(part(id, "1", "page-1").body, R"(:"1.0)");
        EXPECT_EQ(part(id, "2", "page-1").body, R"(.1"})");
    }
}
