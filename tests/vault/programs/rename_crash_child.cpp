// Child of the rename crash test: renames hub.md to hub2.md with its links, in one of two ways.
//   rename_crash_child VAULT pause K   stops for good at the K-th step of the run (0: before the first
//                                      link rewrite) after writing "p" to its standard output, so
//                                      that the test kills it at exactly that step;
//   rename_crash_child VAULT run       writes "s" just before the run and "d" after it, so that the
//                                      test can kill it at a random moment in between.
// Anything else it has to say goes to standard error; it exits 1 when the rename fails.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vault/entries.h"

namespace {

void say(char c) {
    if (::write(STDOUT_FILENO, &c, 1) != 1) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumaret::vault;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s VAULT pause K | VAULT run\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "pause") {
        if (argc != 4) return 2;
        const long stop_at = std::strtol(argv[3], nullptr, 10);
        static std::atomic<long> steps{0};
        set_move_fault_hook_for_tests([stop_at](MoveStep, size_t) -> lumaret::Status {
            if (steps++ == stop_at) {
                say('p');
                for (;;) ::pause();
            }
            return {};
        });
    } else if (mode == "run") {
        say('s');
    } else {
        return 2;
    }
    auto moved = move_entry(argv[1], "hub.md", "hub2.md", true, false, std::nullopt);
    if (!moved.ok()) {
        std::fprintf(stderr, "%s\n", moved.message().c_str());
        return 1;
    }
    say('d');
    return 0;
}
