#!/usr/bin/env bash
# The dispatch, the JSON module, the vault store and the hostile-path suite once more under
# AddressSanitizer and UndefinedBehaviorSanitizer: these carry every call and every byte a user writes, and a memory
# fault there would not show in the ordinary build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset sanitize -DLUMARET_BUILD_FRONTEND=OFF >/dev/null
cmake --build build/sanitize -j "$(nproc)" --target test_lib test_json test_vault test_vault_open test_paths >/dev/null
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in test_lib test_json test_vault test_vault_open test_paths; do
  echo "-- $t"
  build/sanitize/$t --gtest_brief=1
done
