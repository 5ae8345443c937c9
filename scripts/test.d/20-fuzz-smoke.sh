#!/usr/bin/env bash
# A short fuzzing run over the JSON reader (see scripts/fuzz-smoke).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz-smoke
