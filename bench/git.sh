#!/usr/bin/env bash
# The git synchronisation beside a shell script that runs the same git commands on an identical copy
# of the vault: a first synchronisation of 10,000 new notes into an empty bare repository, then a
# synchronisation without changes. The ratio is what the process runner and the run's own work add
# to the time git itself takes.
#
#   bench/git.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build/release}")
bench="$build_dir/git_bench"
[ -x "$bench" ] || { echo "git.sh: $bench is missing (build the release preset first)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumaret-git-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
# git's automatic housekeeping runs detached after a large commit and would slow whichever side
# runs next; neither side gets it.
git config --global gc.auto 0

now_ns() { date +%s%N; }
field() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

"$bench" generate "$work/template" 10000

# The commands of one run, in the run's order, with the run's environment and pathspecs.
export GIT_TERMINAL_PROMPT=0 GIT_ASKPASS= SSH_ASKPASS_REQUIRE=never GIT_SSH_COMMAND="ssh -o BatchMode=yes"
scope=(-- . ':(top,icase,exclude,glob)[.]lumaret' ':(top,icase,exclude,glob)[.]lumaret/**'
  ':(top,icase,exclude,glob)**/.lumaret-*.tmp')
guard() {
  git ls-files --cached -- ':(top,icase).lumaret' >/dev/null
  git diff --cached --name-only --no-renames -- ':(top,icase).lumaret' >/dev/null
}
peer_run() {
  cd "$work/peer"
  git check-ref-format refs/heads/main
  [ -e .git ] || git init --quiet -b main
  git symbolic-ref --quiet --short HEAD >/dev/null
  guard
  [ -e .gitignore ] || printf '.lumaret/\n.lumaret-*.tmp\nThumbs.db\n.DS_Store\n' >.gitignore
  git config -- user.name Bench
  git config -- user.email bench@localhost
  git remote get-url -- origin >/dev/null 2>&1 || git remote add -- origin "$work/peer.git"
  if [ -n "$(git status --porcelain "${scope[@]}")" ]; then
    git add -A "${scope[@]}"
    guard
    git commit --quiet -m "Lumaret sync: $(date '+%Y-%m-%d %H:%M:%S')"
  fi
  before=$(git rev-parse HEAD)
  remote_head=$(git ls-remote --heads -- origin refs/heads/main)
  if [ -n "$remote_head" ]; then
    git pull --quiet --rebase --autostash -- origin main
    after=$(git rev-parse HEAD)
    [ "$after" = "$before" ] || git diff --name-only "$before" "$after" -- >/dev/null
  fi
  guard
  head=$(git rev-parse --verify HEAD)
  if [ -n "$remote_head" ]; then range="${remote_head%%[[:space:]]*}..$head"; else range=$head; fi
  git rev-list --full-history --max-count=1 "$range" -- ':(top,icase).lumaret' >/dev/null
  git push --quiet --no-follow-tags -- origin "$head:refs/heads/main" 2>/dev/null
}

fresh() {
  rm -rf "$work/ours" "$work/peer" "$work/ours.git" "$work/peer.git"
  cp -a "$work/template" "$work/ours"
  cp -a "$work/template" "$work/peer"
  git init --quiet --bare -b main "$work/ours.git"
  git init --quiet --bare -b main "$work/peer.git"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b + 0 < a + 0) print b; else print a }'; }

# Three rounds on fresh copies, the two sides taking turns; the best time of each counts.
peer_first="" peer_second="" ours_first="" ours_second=""
for _ in 1 2 3; do
  fresh
  start=$(now_ns); (peer_run); end=$(now_ns)
  peer_first=$(min "$peer_first" $(( (end - start) / 1000000 )))
  start=$(now_ns); (peer_run); end=$(now_ns)
  peer_second=$(min "$peer_second" $(( (end - start) / 1000000 )))
  (
    unset GIT_TERMINAL_PROMPT GIT_ASKPASS SSH_ASKPASS_REQUIRE GIT_SSH_COMMAND
    "$bench" sync "$work/ours" "$work/ours.git" >"$work/ours.txt"
  )
  ours_first=$(min "$ours_first" "$(field first_sync_ms "$work/ours.txt")")
  ours_second=$(min "$ours_second" "$(field nochange_sync_ms "$work/ours.txt")")
done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
printf '%-26s %12s %12s %8s\n' "10,000 notes" lumaret_ms script_ms ratio
printf '%-26s %12s %12s %8s\n' "first sync" "$ours_first" "$peer_first" "$(ratio "$ours_first" "$peer_first")"
printf '%-26s %12s %12s %8s\n' "no-change sync" "$ours_second" "$peer_second" \
  "$(ratio "$ours_second" "$peer_second")"
