/*
 * Builds vaults on disk and drives them through the application's commands, with a recording proxy
 * between the client and the server. A device's configuration is turned into command arguments for
 * each call, the run's requests pass through the proxy to Apache, and its progress comes back
 * through the page recorder. Tests can therefore check a run from four sides: its reply, the
 * requests it sent, the files at both ends and the records on its channel. The event sink, the
 * sync hooks, the clock and the marked journals are shared by the whole process, so they are set
 * or reset around each test. Devices can be made only once `SetUp` has started the proxy, because
 * its address goes into their configuration.
 */
#pragma once

// Devices that synchronise through the dispatch, as the page does, against one real Apache with
// strong entity tags; the progress channel's records and the page's events are captured.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "lib/events.h"
#include "support/apache_dav.h"
#include "support/commands.h"
#include "support/dav_fault_proxy.h"
#include "support/events.h"
#include "support/files.h"
#include "support/proxy_environment.h"
#include "support/temp_home.h"
#include "sync/journal.h"
#include "sync/recorders.h"
#include "sync/shared.h"
#include "sync/state.h"
#include "sync/webdav.h"
#include "vault/sync_hooks.h"

namespace lumaret::webdav_sync_testing {

namespace fs = std::filesystem;
using namespace lumaret::sync;
using test_support::ApacheDav;
using test_support::CommandAnswer;
using test_support::read_file;
using test_support::write_file;

// The page's events, and the channel records, which may be answered on the sending thread by a hook.
class PageRecorder : public test_support::EventRecorder {
public:
    using Hook = std::function<void(const std::string& channel, const SyncProgress& record)>;

    // Keeps each record under its channel before the hook sees it, so a hook that blocks finds its
    // own record already stored. A message that does not parse fails the test and is neither
    // stored nor passed on.
    void channel_send(std::string_view channel, std::string message) override {
        auto parsed = json::read_text<SyncProgress>(message);
        ASSERT_TRUE(parsed.ok()) << message;
        // The hook is copied under the lock and called after it is released. A hook may block or
        // call `set_hook` itself; with the lock still held the latter would deadlock, and without
        // the copy it would destroy the function while it runs.
        Hook hook;
        {
            std::lock_guard lock(mutex_);
            records_[std::string(channel)].push_back(*parsed);
            hook = hook_;
        }
        if (hook) hook(std::string(channel), *parsed);
    }
    // Returns a copy, so a test can look through it while a run is still sending. A channel that
    // sent nothing gives an empty list.
    std::vector<SyncProgress> records(const std::string& channel) {
        std::lock_guard lock(mutex_);
        return records_[channel];
    }
    // Passing nullptr removes the hook. A call that has already taken its copy still finishes.
    void set_hook(Hook hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<SyncProgress>> records_;
    Hook hook_;
};

// The name serves twice: as the name the vault is made under and as the progress channel of
// `sync`. Tests may change the configuration between runs, since it is read afresh for each one.
struct Device {
    std::string name;
    fs::path vault;
    VaultSyncConfig config;

    fs::path at(const std::string& rel) const { return vault / rel; }
};

class WebDavRuns : public test_support::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // A failed ASSERT in the base class only returns from the base class's own SetUp, so the
        // failure has to be checked here before going on.
        if (HasFatalFailure()) return;
        // Proxy settings inherited from the environment could send the client's requests somewhere
        // other than the local proxy.
        test_support::clear_proxy_environment();
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(proxy_.start(server_.port()));
        install_sync_bookkeeping();
        page_ = std::make_shared<PageRecorder>();
        replace_event_sink_for_tests(page_);
        forget_marked_journals_for_tests();
    }
    void TearDown() override {
        // Hooks capture local variables of the test, which no longer exist at this point, so the
        // hook goes before anything else is taken down.
        page_->set_hook(nullptr);
        set_clock_for_tests(nullptr);
        forget_marked_journals_for_tests();
        replace_event_sink_for_tests(nullptr);
        vault::install_sync_hooks(nullptr);
        TempHomeTest::TearDown();
    }

    // Devices with the same remote folder share their files, which is the default; different names
    // keep their vaults apart. The address is the proxy's, not the server's, so that requests are
    // recorded and fault rules apply.
    Device device(const std::string& name, const std::string& remote = "Shared") {
        Device d{name, make_vault(name), {}};
        d.config.provider = "webdav";
        d.config.webdav_url = proxy_.url("/dav");
        d.config.webdav_remote_dir = remote;
        d.config.webdav_username = ApacheDav::USER;
        d.config.webdav_password = ApacheDav::PASSWORD;
        d.config.sync_attachments = true;
        return d;
    }

    json::Value sync_args(const Device& d, const std::optional<std::string>& channel) {
        // The configuration is written out and parsed again so that the command receives it as
        // JSON, the form in which the page passes it.
        auto config = json::parse(json::write(d.config));
        EXPECT_TRUE(config.ok());
        json::Value args =
            test_support::args_of({{"vaultPath", json::Value(d.vault.string())}, {"config", *config}});
        // Without a channel the arguments have no "progress" entry at all, rather than an empty
        // one.
        if (channel) {
            json::Value handle = json::Object{};
            handle.set(std::string(CHANNEL_KEY), json::Value(*channel));
            args.set("progress", handle);
        }
        return args;
    }
    // One synchronisation through the dispatch, its progress on the channel named after the device.
    CommandAnswer sync(const Device& d) {
        return test_support::call_command("sync_vault_now", sync_args(d, d.name));
    }
    // A synchronisation that must succeed; its reply.
    json::Value synced(const Device& d) {
        // A failed run is reported here and gives a null value instead of ending the test.
        // `message_of` turns that into an empty string, so a caller's comparison fails without
        // reading a missing field.
        CommandAnswer answer = sync(d);
        EXPECT_TRUE(answer.ok) << d.name << ": " << answer.error;
        return answer.ok ? answer.value() : json::Value();
    }
    std::string message_of(const Device& d) {
        json::Value reply = synced(d);
        return reply.is_object() ? reply.find("message")->as_string() : std::string();
    }
    CommandAnswer command(const Device& d, const std::string& name,
                          std::initializer_list<std::pair<const char*, json::Value>> more) {
        json::Value args = test_support::args_of(more);
        // The vault path is added here for every command, so callers pass only what is particular
        // to theirs.
        args.set("vaultPath", json::Value(d.vault.string()));
        return test_support::call_command(name, std::move(args));
    }
    // Goes through the page's command, so the application itself makes the change. `write_file`
    // instead puts bytes on the disk behind its back, as another program would.
    void write_note(const Device& d, const std::string& rel, const std::string& text) {
        CommandAnswer answer =
            command(d, "write_note", {{"relPath", json::Value(rel)}, {"content", json::Value(text)}});
        ASSERT_TRUE(answer.ok) << answer.error;
    }
    void delete_entry(const Device& d, const std::string& rel) {
        CommandAnswer answer = command(d, "delete_entry", {{"relPath", json::Value(rel)}});
        ASSERT_TRUE(answer.ok) << answer.error;
    }
    void rename_entry(const Device& d, const std::string& from, const std::string& to) {
        CommandAnswer answer = command(d, "rename_entry",
                                       {{"oldRelPath", json::Value(from)},
                                        {"newRelPath", json::Value(to)},
                                        {"updateLinks", json::Value(false)}});
        ASSERT_TRUE(answer.ok) << answer.error;
    }

    // One request as the proxy in front of the server received it.
    struct Sent {
        // A header the request did not carry is an empty string here, so an empty `if_match` means
        // that the write was not guarded by a tag.
        std::string method, path, if_match, if_none_match;
    };
    // How many requests reached the server so far: the proxy records each one as it arrives, so a
    // run that has answered has every request of it counted.
    size_t sent_so_far() { return proxy_.requests().size(); }
    // Takes an earlier result of `sent_so_far`: with 5 requests then and 8 now, it returns the
    // last 3 in order of arrival.
    std::vector<Sent> requests_since(size_t from) {
        std::vector<Sent> out;
        const auto all = proxy_.requests();
        for (size_t i = from; i < all.size(); ++i) {
            out.push_back({all[i].method, all[i].path, all[i].if_match.value_or(""),
                           all[i].if_none_match.value_or("")});
        }
        return out;
    }
    static size_t count(const std::vector<Sent>& lines, const std::string& method) {
        size_t n = 0;
        for (const auto& line : lines) n += line.method == method ? 1 : 0;
        return n;
    }

    // Every file below a folder (dot-named entries and `.lumaret` left out when asked), with its bytes.
    static std::map<std::string, std::string> tree(const fs::path& root, bool skip_dot = true) {
        std::map<std::string, std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (skip_dot && name.starts_with('.')) {
                // A hidden folder must also be closed to the walk, or its files with ordinary
                // names would still be listed.
                if (it->is_directory()) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = read_file(it->path());
        }
        return out;
    }
    // The files of the vault's trash, by content.
    static std::multiset<std::string> trash_contents(const Device& d) {
        std::multiset<std::string> out;
        std::error_code ec;
        // A vault without a trash folder sets the error code, which ends the loop at once and
        // gives an empty result.
        for (auto it = fs::recursive_directory_iterator(d.vault / ".lumaret" / "trash", ec);
             !ec && it != fs::end(it); it.increment(ec)) {
            // Files named path.txt inside the trash are left out, so that only the contents of
            // trashed files are compared. The multiset keeps two files with equal bytes as two
            // entries.
            if (it->is_regular_file() && it->path().filename() != "path.txt")
                out.insert(read_file(it->path()));
        }
        return out;
    }
    // Reads the manifest from the disk, so it shows what the last run committed and not what a run
    // holds in memory.
    SyncManifest stored(const Device& d) {
        auto manifest = parse_sync_manifest(read_sync_state_file(d.vault, SYNC_STATE_FILE).value());
        EXPECT_TRUE(manifest.ok());
        return manifest.ok() ? std::move(manifest).value() : SyncManifest{};
    }
    static std::vector<std::string> strings(const json::Value& reply, const std::string& key) {
        std::vector<std::string> out;
        // A missing key reads as an empty list, so callers need not check for it first.
        if (!reply.is_object() || !reply.find(key)) return out;
        for (const json::Value& v : reply.find(key)->as_array()) out.push_back(v.as_string());
        return out;
    }

    // Members are destroyed in reverse order, so the proxy goes before the server it forwards to.
    ApacheDav server_;
    test_support::DavFaultProxy proxy_;
    std::shared_ptr<PageRecorder> page_;
};

}  // namespace lumaret::webdav_sync_testing
