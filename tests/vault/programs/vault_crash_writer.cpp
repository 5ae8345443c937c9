// Child of the crash test: saves one note over and over, alternating between two texts of
// different lengths, until it is killed. After its first save it writes one byte to its standard
// output, so that the test's random kill moments fall among the saves and not into its start-up.
// Usage: vault_crash_writer VAULT REL_PATH

#include <unistd.h>

#include <cstdio>
#include <string>

#include "vault/notes.h"
#include "vault/vault_crash_texts.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s VAULT REL_PATH\n", argv[0]);
        return 2;
    }
    const std::string first = lumaret::vault_testing::crash_text('a');
    const std::string second = lumaret::vault_testing::crash_text('b');
    for (unsigned long i = 0;; ++i) {
        auto written = lumaret::vault::write_note_locked(argv[1], argv[2], i % 2 ? first : second);
        if (!written.ok()) {
            std::fprintf(stderr, "%s\n", written.message().c_str());
            return 1;
        }
        if (i == 0 && ::write(STDOUT_FILENO, "r", 1) != 1) return 1;
    }
}
