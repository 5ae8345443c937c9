#include "commands/commands.h"
#include "common/json.h"
#include "lib/mention_scan.h"
#include "vault/mentions.h"
#include "vault/search.h"

namespace lumaret::commands {

Result<std::string> cmd_search_vault(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto query = TRY(args.text("query"));
    auto case_sensitive = TRY(args.boolean("caseSensitive"));
    auto use_regex = TRY(args.boolean("useRegex"));
    auto page = TRY(args.opt_record<SearchPage>("page"));
    return args.blocking([&]() -> Result<std::string> {
        auto hits = TRY(vault::run_vault_search(vault_path, query, case_sensitive, use_regex, page));
        return json::write(hits);
    });
}

// The scan is abandoned when a newer scan began or this one was cancelled: the generation is
// compared before the operation and again after it, and a stale result is dropped. The operation
// itself compares it while it walks the vault.
Result<std::string> cmd_find_unlinked_mentions(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto target_path = TRY(args.text("targetPath"));
    auto target_title = TRY(args.text("targetTitle"));
    auto request_id = TRY(args.u64("requestId"));
    if (!mention_scan_current(request_id)) {
        return fail(std::string(MENTION_SEARCH_CANCELLED));
    }
    std::string result = TRY(args.blocking([&]() -> Result<std::string> {
        auto mentions = vault::scan_unlinked_mentions(vault_path, target_path, target_title, request_id);
        return json::write(mentions);
    }));
    if (!mention_scan_current(request_id)) {
        return fail(std::string(MENTION_SEARCH_CANCELLED));
    }
    return result;
}

}  // namespace lumaret::commands
