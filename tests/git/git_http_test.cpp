// The git synchronisation against real servers: Apache serving bare repositories through
// `git http-backend` behind Basic authentication, and the scripted server for a remote that holds a
// request or never answers.

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "common/encoding.h"
#include "git/git_fixture.h"
#include "platform/http.h"
#include "support/apache_dav.h"
#include "support/files.h"
#include "support/http_server.h"
#include "sync/git.h"

namespace lumaret::sync {
namespace {

namespace fs = std::filesystem;
using test_support::ApacheDav;
using test_support::read_file;
using test_support::write_file;
using ::testing::HasSubstr;
using ::testing::Not;

// The command lines of every process on this computer, each with its arguments joined by spaces.
std::vector<std::string> all_command_lines() {
    // Without /proc the list is empty and a search for a secret would find nothing, so the test
    // that makes this search also demands that git itself was seen.
    std::vector<std::string> lines;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return lines;
    while (dirent* entry = ::readdir(proc)) {
        std::string name = entry->d_name;
        // Folders named by digits alone belong to processes; other entries of /proc, such as
        // "self" or "meminfo", are passed over.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = read_file("/proc/" + name + "/cmdline");
        // The kernel ends each argument with a NUL byte. With blanks in their place, "git\0push\0"
        // becomes "git push " and can be searched as one text.
        for (char& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        // Kernel threads and processes that have ended but were not yet waited for have an empty
        // command line, so neither is listed.
        if (!cmdline.empty()) lines.push_back(cmdline);
    }
    ::closedir(proc);
    return lines;
}

// Every file below a folder, as bytes.
std::string all_file_bytes(const fs::path& folder) {
    std::string bytes;
    std::error_code ec;
    // The error code keeps the walk from throwing: a folder that is missing or cannot be read ends
    // the loop, and the bytes gathered up to then are returned.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) bytes += read_file(it->path());
    }
    return bytes;
}

// Shared ground for the tests that carry a token: it builds settings with credentials and searches
// texts and recorded calls for them. It starts no server, so each test or derived fixture brings
// its own.
class GitHttp : public test_support::GitTest {
protected:
    // This is the password the Apache server accepts, so with_token without a second argument
    // gives settings that can log in.
    static constexpr const char* TOKEN = ApacheDav::PASSWORD;

    // Basic authentication sends "user:password" in base64; "u:p", for example, becomes "dTpw".
    // The encoded form can be turned back into the token, so it has to stay hidden just as the
    // token does.
    std::string encoded() const { return base64_encode(std::string(ApacheDav::USER) + ":" + TOKEN); }

    settings::VaultSyncConfig with_token(const std::string& url, const std::string& token = TOKEN) const {
        auto c = config();
        c.git_remote_url = url;
        c.git_username = ApacheDav::USER;
        c.git_token = token;
        return c;
    }

    // Nothing of the secret in a text: neither the token nor its header.
    void expect_no_secret(const std::string& text, const std::string& where) const {
        EXPECT_THAT(text, Not(HasSubstr(TOKEN))) << where;
        EXPECT_THAT(text, Not(HasSubstr(encoded()))) << where;
    }
    // The words "Authorization" and "extraHeader" are searched for as well, so a header handed
    // over with -c is noticed even when its credentials are not the ones in TOKEN.
    void expect_no_secret_in_arguments() const {
        for (const auto& call : calls()) {
            for (const auto& arg : call.args) {
                expect_no_secret(arg, call.subcommand());
                EXPECT_THAT(arg, Not(HasSubstr("Authorization"))) << call.subcommand();
                EXPECT_THAT(arg, Not(HasSubstr("extraHeader"))) << call.subcommand();
            }
        }
    }
};

class GitHttpBackend : public GitHttp {
protected:
    void SetUp() override {
        GitHttp::SetUp();
        // A failed ASSERT in the base only returns from the base's SetUp. Without this question
        // the server would be started on a fixture that is not ready.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_.start({.git_backend = true})) << server_.error();
        repository_ = server_.git_root() / "repo.git";
        // The repository is bare because git by default refuses a push to a branch that is checked
        // out.
        git_ok(root(), {"init", "--quiet", "--bare", "-b", "main", repository_.string()});
        // This comes after the init so that it covers the files the init has just made.
        server_.own_git_root();
    }
    // The server's repository read as root, which does not own it when the tests run as root.
    std::string served(std::vector<std::string> args) const {
        // git refuses to work in a repository owned by another user unless safe.directory allows
        // it. Both options are put in front because git takes its global options only before the
        // subcommand.
        args.insert(args.begin(), {"-c", "safe.directory=*", "--git-dir", repository_.string()});
        return git_ok(root(), std::move(args));
    }

    ApacheDav server_;
    fs::path repository_;
};

TEST_F(GitHttpBackend, SyncAndConnectionTestWorkWithTheTokenSentOnlyToTheRemote) {
    const auto settings = with_token(server_.git_url("repo.git"));
    write_file(vault() / "a.md", "alpha\n");
    auto first = git_sync_run(vault(), settings);
    ASSERT_TRUE(first.ok()) << first.message();
    // Equal hashes on both sides show that the push arrived as the very commit the vault holds.
    EXPECT_EQ(served({"rev-parse", "main"}), git_ok(vault(), {"rev-parse", "HEAD"}));

    // Another device pushes over the same server; the next run pulls its change.
    const fs::path other = root() / "other";
    // Given before "clone", -c holds for this one command and is not stored in the new repository,
    // so the push below has to pass the header again.
    git_ok(root(), {"-c", "http.extraHeader=Authorization: Basic " + encoded(), "clone", "--quiet",
                    server_.git_url("repo.git"), other.string()});
    write_file(other / "b.md", "beta\n");
    git_ok(other, {"add", "-A"});
    git_ok(other, {"commit", "--quiet", "-m", "other device"});
    // The full name of the target sends the clone's current commit to main, whatever its own
    // branch is called.
    git_ok(other, {"-c", "http.extraHeader=Authorization: Basic " + encoded(), "push", "--quiet", "origin",
                   "HEAD:refs/heads/main"});
    server_.wait_log(1);
    clear_calls();
    // Log lines from here on belong to the second run and the connection test. Lines of the first
    // run and of the clone come before this index and are not judged below.
    const auto log_start = server_.log().size();

    write_file(vault() / "c.md", "gamma\n");
    auto second = git_sync_run(vault(), settings);
    ASSERT_TRUE(second.ok()) << second.message();
    // One up is c.md, written here just before the run; one down is b.md, pushed by the other
    // device.
    EXPECT_EQ(second->message, "Git sync complete (\u21911 \u21931)");
    EXPECT_EQ(read_file(vault() / "b.md"), "beta\n");
    auto check = git_check_connection(vault(), settings);
    ASSERT_TRUE(check.ok()) << check.message();
    EXPECT_THAT(*check, ::testing::StartsWith("Git OK (git version "));

    // The header travels through the environment of exactly the calls that talk to the remote.
    std::set<std::string> with_header;
    for (const auto& call : calls()) {
        if (call.has_config()) {
            with_header.insert(call.subcommand());
            // git reads these three variables as one configuration entry: the count, then key 0
            // and value 0. A further name would mean that a second entry is being passed.
            EXPECT_THAT(call.config_names, ::testing::UnorderedElementsAre(
                                               "GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0"));
        }
        EXPECT_TRUE(!call.has_config() || call.subcommand() == "ls-remote" || call.subcommand() == "pull" ||
                    call.subcommand() == "push")
            << call.subcommand();
    }
    // The loop shows that no other subcommand carries the header; this comparison shows that each
    // of the three did carry it at least once.
    EXPECT_EQ(with_header, (std::set<std::string>{"ls-remote", "pull", "push"}));
    expect_no_secret_in_arguments();

    // Every request of ours reached the server with the header, and none was refused.
    auto lines = server_.log();
    // Without new lines the loop below would have nothing to check and would pass.
    ASSERT_GT(lines.size(), log_start);
    for (size_t i = log_start; i < lines.size(); ++i) {
        // Left to itself, git asks without credentials first and answers a 401 with a second
        // request. A header sent from the start saves that round, so even one 401 would mean that
        // a request went out without it.
        EXPECT_TRUE(lines[i].authorization) << lines[i].path;
        EXPECT_EQ(lines[i].status, 200) << lines[i].path;
    }

    // Nothing of the secret was written anywhere: not the repository's config, not the remote's
    // address, not the vault, not the server's log.
    expect_no_secret(read_file(vault() / ".git" / "config"), ".git/config");
    EXPECT_THAT(read_file(vault() / ".git" / "config"), Not(HasSubstr("extraheader")));
    expect_no_secret(git_ok(vault(), {"remote", "get-url", "origin"}), "remote URL");
    expect_no_secret(all_file_bytes(vault()), "vault files");
    expect_no_secret(all_file_bytes(root() / "home"), "home");
    expect_no_secret(read_file(root() / "shim.log"), "shim log");
}

TEST_F(GitHttpBackend, WrongTokenFailsWithoutShowingIt) {
    const auto settings = with_token(server_.git_url("repo.git"), "wrong-token-4711");
    write_file(vault() / "a.md", "alpha\n");
    auto run = git_sync_run(vault(), settings);
    ASSERT_FALSE(run.ok());
    auto check = git_check_connection(vault(), settings);
    ASSERT_FALSE(check.ok());
    // The expected header is built from the wrong token, because encoded() knows only the right
    // one.
    const std::string wrong = base64_encode(std::string(ApacheDav::USER) + ":wrong-token-4711");
    for (const std::string& message : {run.message(), check.message()}) {
        EXPECT_FALSE(message.empty());
        EXPECT_THAT(message, Not(HasSubstr("wrong-token-4711")));
        EXPECT_THAT(message, Not(HasSubstr(wrong)));
    }
    // At least one request must have been refused with the header on it. Otherwise the run might
    // have failed for some other reason, before the wrong token was ever sent.
    bool refused = false;
    for (const auto& line : server_.wait_log(1)) {
        if (line.status == 401 && line.authorization) refused = true;
    }
    EXPECT_TRUE(refused);
    expect_no_secret_in_arguments();
}

TEST_F(GitHttpBackend, BlankTokenSshAndPathRemotesNeverGetTheHeader) {
    struct Case {
        std::string url;
        std::string token;
    };
    // A token of blanks and a tab counts as no token. The other four addresses are not HTTP, so a
    // good token must stay unused for them: an ssh URL, the short host:path form, a plain path and
    // a file URL.
    for (const Case& c :
         {Case{server_.git_url("repo.git"), "  \t "}, Case{"ssh://git@127.0.0.1:1/repo.git", TOKEN},
          Case{"git@127.0.0.1:repo.git", TOKEN}, Case{remote().string(), TOKEN},
          Case{"file://" + remote().string(), TOKEN}}) {
        SCOPED_TRACE(c.url);
        clear_calls();
        // Each case starts without a repository, so nothing set up for the previous address is
        // carried over.
        fs::remove_all(vault() / ".git");
        write_file(vault() / "a.md", "alpha\n");
        const size_t log_start = server_.log().size();
        (void)git_sync_run(vault(), with_token(c.url, c.token));
        (void)git_check_connection(vault(), with_token(c.url, c.token));
        // The results of the run and the connection test are ignored, since some of these remotes
        // cannot be reached. What counts is that git was called at all, or the next loop would
        // prove nothing.
        ASSERT_FALSE(calls().empty());
        for (const auto& call : calls()) EXPECT_FALSE(call.has_config()) << call.subcommand();
        auto lines = server_.log();
        for (size_t i = log_start; i < lines.size(); ++i)
            EXPECT_FALSE(lines[i].authorization) << lines[i].path;
    }
}

TEST_F(GitHttp, TokenForPlainHttpToAnotherComputerIsRefusedBeforeAnyGitCall) {
    for (const std::string url :
         {"http://example.com/notes.git", "http://10.1.2.3/notes.git",
          "http://localhost.example.com/notes.git", "http://127.0.0.1.example.com/n.git"}) {
        SCOPED_TRACE(url);
        auto run = git_sync_run(vault(), with_token(url));
        ASSERT_FALSE(run.ok());
        EXPECT_EQ(run.message(), platform::http::CREDENTIALS_NEED_HTTPS);
        auto check = git_check_connection(vault(), with_token(url));
        ASSERT_FALSE(check.ok());
        EXPECT_EQ(check.message(), platform::http::CREDENTIALS_NEED_HTTPS);
    }
    EXPECT_TRUE(calls().empty());
    // The refusal comes before the repository is set up, so the vault folder stays as it was.
    EXPECT_FALSE(fs::exists(vault() / ".git"));
}

TEST_F(GitHttp, ErrorTextsNeverHoldTheTokenOrItsHeader) {
    git_ok(vault(), {"init", "--quiet", "-b", "main"});
    auto settings = with_token("https://example.com/notes.git", "tok-" + std::string("3141"));
    // Without a user name the header is made for the default one.
    settings.git_username = " ";
    const std::string header = base64_encode("x-access-token:tok-3141");
    // git names an unknown revision in its error, whatever that revision is.
    for (const std::string& echoed : {std::string("tok-3141"), header}) {
        auto failed = run_git(vault(), settings, {"rev-parse", echoed}, false);
        ASSERT_FALSE(failed.ok());
        EXPECT_THAT(failed.message(), Not(HasSubstr("tok-3141")));
        EXPECT_THAT(failed.message(), Not(HasSubstr(header)));
    }
    // The three asterisks show that the token is replaced inside git's message and that the
    // message itself is kept.
    auto named = run_git(vault(), settings, {"rev-parse", "tok-3141"}, false);
    EXPECT_THAT(named.message(), HasSubstr("***"));
}

// While git talks to the remote, its header is in no process's command line.
TEST_F(GitHttp, TokenIsOnNoCommandLineWhileGitWaitsForTheRemote) {
    test_support::TestHttpServer server;
    ASSERT_TRUE(server.start());
    json::Value held = test_support::TestHttpServer::reply(404, "not here");
    // The gate holds the reply back until release("answer") is called, which keeps git waiting
    // while the process table is read.
    held.set("gate", "answer");
    server.route("/notes.git/info/refs", held);
    const auto settings = with_token(server.url("/notes.git"), "cmdline-token-2718");
    const std::string header = base64_encode(std::string(ApacheDav::USER) + ":cmdline-token-2718");

    // The check blocks until git ends, so it needs a thread of its own. A direct call would never
    // get as far as the release below.
    auto pending = std::async(std::launch::async, [&] { return git_check_connection(vault(), settings); });
    // Only once the request has arrived is it certain that git runs and has its credentials; a
    // scan before that could miss it.
    ASSERT_EQ(server.wait_requests(1), 1u);
    // git is now waiting for the answer: its helpers are running.
    bool git_seen = false;
    for (const auto& line : all_command_lines()) {
        if (line.find("notes.git") != std::string::npos) git_seen = true;
        EXPECT_THAT(line, Not(HasSubstr("cmdline-token-2718")));
        EXPECT_THAT(line, Not(HasSubstr(header)));
    }
    EXPECT_TRUE(git_seen);
    auto request = server.requests().at(0);
    ASSERT_NE(request.header("Authorization"), nullptr);
    EXPECT_EQ(*request.header("Authorization"), "Basic " + header);
    // The release must come before pending.get(), which waits for git, which in turn waits for
    // this answer.
    server.release("answer");

    auto answer = pending.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_THAT(answer.message(), Not(HasSubstr("cmdline-token-2718")));
    EXPECT_THAT(answer.message(), Not(HasSubstr(header)));
}

TEST_F(GitHttp, RemoteThatNeverAnswersEndsInTheTimeOutAndLeavesNoGitBehind) {
    test_support::TestHttpServer server;
    ASSERT_TRUE(server.start());
    json::Value hang = json::Object{};
    hang.set("hang", true);
    server.route("/silent.git/info/refs", hang);
    // Only the limits for calls to the remote are cut to 2 s. Local calls keep a full minute, so a
    // slow computer does not make them fail in place of the remote.
    set_git_timeouts_for_tests({.local = std::chrono::seconds(60),
                                .ls_remote = std::chrono::seconds(2),
                                .transfer = std::chrono::seconds(2)});
    const std::string url = server.url("/silent.git");
    auto settings = with_token(url, "");
    write_file(vault() / "a.md", "alpha\n");

    const auto start = std::chrono::steady_clock::now();
    auto run = git_sync_run(vault(), settings);
    auto check = git_check_connection(vault(), settings);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(run.ok());
    // Both the run and the connection test meet the remote first through ls-remote, so this is the
    // call that times out and the transfer limit never comes into play.
    EXPECT_EQ(run.message(), "git ls-remote timed out after 2 s");
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.message(), "git ls-remote timed out after 2 s");
    // Two time-outs and their grace, far below the unshortened limits.
    EXPECT_LT(elapsed, std::chrono::seconds(100));

    // A process being killed may take a moment to leave the table; none may stay.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The full address is looked for, so a helper process that git started with it on its command
    // line counts as left behind too.
    auto lingering = [&] {
        for (const auto& line : all_command_lines()) {
            if (line.find(url) != std::string::npos) return true;
        }
        return false;
    };
    while (lingering() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends when the 30 seconds are over, so the question is asked once more to tell
    // the two endings apart.
    EXPECT_FALSE(lingering());
    // The local commit stays for the next run.
    EXPECT_EQ(git_ok(vault(), {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace lumaret::sync
