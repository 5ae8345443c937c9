#pragma once

// Shared helpers of the vault-opening tests: a private home (see support/temp_home.h) whose events
// to the page are recorded, and the shared command, file and permission helpers under the names the
// tests use.

#include <chrono>
#include <memory>

#include "lib/events.h"
#include "support/commands.h"
#include "support/events.h"
#include "support/files.h"
#include "support/permissions.h"
#include "support/temp_home.h"

namespace lumaret::testing {

using Clock = std::chrono::steady_clock;
using test_support::args_of;
using test_support::call_command;
using test_support::CommandAnswer;
using test_support::EventRecorder;
using test_support::PermissionsEnforced;
using test_support::read_file;
using test_support::write_file;

// A private home in which every event sent to the page is recorded.
class RecordingHomeTest : public test_support::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        recorder_ = std::make_shared<EventRecorder>();
        replace_event_sink_for_tests(recorder_);
    }

    void TearDown() override {
        replace_event_sink_for_tests(nullptr);
        TempHomeTest::TearDown();
    }

    EventRecorder& events() { return *recorder_; }

    // Waits until no event has arrived for `quiet`, so that a test starts from a settled watcher.
    void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(400)) {
        size_t seen = events().count();
        while (events().wait_beyond(seen, quiet)) {
            seen = events().count();
        }
    }

private:
    std::shared_ptr<EventRecorder> recorder_;
};

}  // namespace lumaret::testing
