// Opens attachments through the `open_attachment` command in a process of its own, so that the
// desktop's program lookup reads the folders of the environment the test prepared (GIO reads the XDG
// folders once per process). Prints one answer per path: "null" or the failure code.
//
// Usage: open_attachment_probe VAULT_PATH REL_PATH...

#include <cstdio>
#include <string>

#include "commands/commands.h"
#include "common/json.h"
#include "lib/command_args.h"
#include "support/active_vault.h"

int main(int argc, char** argv) {
    using namespace lumaret;
    if (argc < 3) {
        std::fputs("usage: open_attachment_probe VAULT_PATH REL_PATH...\n", stderr);
        return 2;
    }
    const std::string vault_path = argv[1];
    if (!test_support::activate_vault(vault_path)) {
        std::fputs("cannot make the vault active\n", stderr);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        json::Value args = json::Object{};
        args.set("vaultPath", vault_path);
        args.set("relPath", std::string(argv[i]));
        CommandArgs command_args("open_attachment", args);
        auto answer = commands::cmd_open_attachment(command_args);
        std::printf("%s\n", answer.ok() ? answer->c_str() : answer.message().c_str());
    }
    std::fflush(stdout);
    return 0;
}
