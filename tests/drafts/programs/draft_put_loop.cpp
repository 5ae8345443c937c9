// Puts one draft again and again through the command handler until it is killed. After each put it
// prints "N REVISION" (the put's number and the revision it answered) and flushes, so that the test
// that kills it knows the last revision that was surely stored.
//
// Usage: draft_put_loop VAULT_PATH DRAFT_ID REL_PATH

#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "common/json.h"
#include "lib/command_args.h"
#include "support/active_vault.h"

int main(int argc, char** argv) {
    using namespace lumaret;
    if (argc != 4) {
        std::fputs("usage: draft_put_loop VAULT_PATH DRAFT_ID REL_PATH\n", stderr);
        return 2;
    }
    const std::string vault_path = argv[1];
    if (!test_support::activate_vault(vault_path)) {
        std::fputs("cannot make the vault active\n", stderr);
        return 1;
    }
    // Large enough that a kill often lands inside a write.
    const std::string filler(256 * 1024, 'x');
    for (unsigned long n = 1;; ++n) {
        json::Value args = json::Object{};
        args.set("vaultPath", vault_path);
        args.set("relPath", std::string(argv[3]));
        args.set("id", std::string(argv[2]));
        args.set("content", "version " + std::to_string(n) + "\n" + filler);
        CommandArgs command_args("put_draft", args);
        auto revision = commands::cmd_put_draft(command_args);
        if (!revision.ok()) {
            std::fprintf(stderr, "put failed: %s\n", revision.message().c_str());
            return 1;
        }
        auto text = json::parse(*revision);
        std::printf("%lu %s\n", n, text.ok() ? text->as_string().c_str() : "?");
        std::fflush(stdout);
    }
}
