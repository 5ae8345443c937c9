#pragma once

// Shared pieces of the draft, attachment and share tests: a private home (see
// support/temp_home.h) that leaves no vault active behind a test, and the shared command and file
// helpers under the names the tests use.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/active_vault.h"
#include "support/commands.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "vault/state.h"

namespace lumaret::testing {

namespace fs = std::filesystem;

using test_support::args_of;
using test_support::call_command;
using test_support::call_handler;
using test_support::CommandAnswer;
using test_support::names_in;
using test_support::read_file;
using test_support::write_file;

class HomeTest : public test_support::TempHomeTest {
protected:
    void TearDown() override {
        (void)vault::app_state().set_active(std::nullopt);
        TempHomeTest::TearDown();
    }

    // Makes `path` (the text as the front-end would send it) the active vault.
    static void activate(const std::string& path) { ASSERT_TRUE(test_support::activate_vault(path)) << path; }
};

}  // namespace lumaret::testing
