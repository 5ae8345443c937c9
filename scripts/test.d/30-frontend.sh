#!/usr/bin/env bash
# The front-end's logic (Vitest). Needs frontend/node_modules, which scripts/setup installs.
# The parser's differential test runs the back-end's parser as the parse_notes tool of the build
# folder; it is built here when the build does not have it yet.
set -euo pipefail
build_dir=$(realpath "${1:-${LUMARET_BUILD_DIR:-build/ci}}")
cd "$(dirname "$0")/../.."
root=$(pwd)
if [ ! -d frontend/node_modules ]; then
  echo "frontend/node_modules is missing: run scripts/setup" >&2
  exit 1
fi

tool="$build_dir/parse_notes"
if ! cmake --build "$build_dir" --target parse_notes >/dev/null 2>&1; then
  # The build folder does not know the target: link the tool against its core library directly,
  # with the project's compiler flags.
  core="$build_dir/liblumaret_core.a"
  if [ ! -f "$core" ]; then
    echo "cannot build parse_notes: $core is missing (build $build_dir first)" >&2
    exit 1
  fi
  tool="$build_dir/frontend-tools/parse_notes"
  mkdir -p "$(dirname "$tool")"
  # shellcheck disable=SC2046
  g++ -std=c++20 -O1 -Wall -Wextra -Wpedantic -Wno-missing-field-initializers \
    -I "$root/src" -I "$build_dir/generated" "$root/tools/parse_notes.cpp" -o "$tool" "$core" \
    $(pkg-config --libs icu-uc icu-i18n re2 libbrotlidec libbrotlienc gio-2.0 libcurl libxml-2.0 openssl) -lpthread
fi
export LUMARET_PARSE_NOTES="$tool"

cd frontend
npm test --silent -- --run
