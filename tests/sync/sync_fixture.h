/*
 * Swaps process-wide pieces for test ones: SetUp installs the sync bookkeeping and an event
 * recorder, and TearDown takes them out again before the base fixture's own TearDown. Tests act
 * through call() and then look at the files under .lumaret, the parsed manifest or the recorded
 * warnings. SetUp installs no clock, so a test that needs fixed times must set one itself;
 * TearDown drops it.
 */
#pragma once

// A temporary vault whose changes reach the synchronisation's bookkeeping, with the page's events
// recorded and the sync state's files at hand.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "common/json.h"
#include "lib/events.h"
#include "support/commands.h"
#include "support/events.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "sync/journal.h"
#include "sync/recorders.h"
#include "sync/shared.h"
#include "sync/state.h"
#include "sync/sync.h"
#include "vault/sync_hooks.h"

namespace lumaret::sync_testing {

using namespace lumaret::sync;

using test_support::args_of;
using test_support::call_command;
using test_support::CommandAnswer;
using test_support::read_file;
using test_support::write_file;

class SyncVault : public test_support::TempVaultTest {
protected:
    void SetUp() override {
        TempVaultTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        install_sync_bookkeeping();
        events_ = std::make_shared<test_support::EventRecorder>();
        replace_event_sink_for_tests(events_);
        forget_marked_journals_for_tests();
    }
    // GoogleTest runs this even after a SetUp that returned early, so nothing here may rely on
    // events_ being set.
    void TearDown() override {
        set_clock_for_tests(nullptr);
        forget_marked_journals_for_tests();
        replace_event_sink_for_tests(nullptr);
        vault::install_sync_hooks(nullptr);
        TempVaultTest::TearDown();
    }

    std::filesystem::path dot() const { return vault() / ".lumaret"; }
    std::filesystem::path state_file() const { return dot() / "sync_state.json"; }
    std::filesystem::path verified_file() const { return dot() / "sync_state.verified"; }
    std::filesystem::path marker_file() const { return dot() / "sync_state.interrupted"; }

    // The stored state; fails the test when it cannot be read.
    SyncManifest stored() const {
        auto manifest = parse_sync_manifest(read_sync_state_file(vault(), SYNC_STATE_FILE).value());
        EXPECT_TRUE(manifest.ok()) << (manifest.ok() ? "" : manifest.message());
        // The check above does not end the test, so a failed parse yields an empty manifest to
        // carry on with.
        return manifest.ok() ? std::move(manifest).value() : SyncManifest{};
    }

    size_t warnings() const { return events_->payloads(SYNC_STATE_WARNING_EVENT).size(); }

    CommandAnswer call(const std::string& name,
                       std::initializer_list<std::pair<const char*, json::Value>> more) {
        json::Value args = args_of(more);
        if (!args.find("vaultPath")) args.set("vaultPath", vault().string());
        return call_command(name, std::move(args));
    }

    std::shared_ptr<test_support::EventRecorder> events_;
};

// A clock the tests set by hand.
inline uint64_t& fake_now() {
    // One value serves all files that include this header, and it lasts from test to test, since
    // TearDown does not reset it.
    static uint64_t now = 0;
    return now;
}
inline uint64_t read_fake_now() {
    return fake_now();
}

}  // namespace lumaret::sync_testing
