#!/usr/bin/env bash
# Writes during a backup once more under ThreadSanitizer: checked writes that go ahead under the
# backup gate, plain writes that wait for it and an outside writer share files and locks with the
# backup's copy, and a data race there would not show in the ordinary build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset tsan -DLUMARET_BUILD_FRONTEND=OFF >/dev/null
cmake --build build/tsan -j "$(nproc)" --target test_backups backup_crash_worker >/dev/null
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build/tsan/test_backups --gtest_brief=1 --gtest_filter='WritesDuringBackup.*:Failures.APoisoned*'
