#include "commands/commands.h"
#include "common/json.h"
#include "platform/paths.h"
#include "vault/index.h"
#include "vault/index_pages.h"

namespace lumaret::commands {

// The cache folder is resolved before the scan starts; without one the index simply keeps no disk
// cache, which is never a reason to fail the scan. With `page` the reply is one page of the scan
// (vault/index_pages.h); without it, the whole scan at once.
Result<std::string> cmd_scan_vault_index(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto page = TRY(args.opt_record<vault::IndexPageRequest>("page"));
    std::optional<std::filesystem::path> cache_base;
    if (auto dir = platform::cache_dir(); dir.ok()) cache_base = std::move(dir).value();
    return args.blocking([&]() -> Result<std::string> {
        if (page) return vault::scan_note_index_page(vault_path, cache_base, *page);
        auto scan = TRY(vault::scan_note_index(vault_path, cache_base));
        return scan.to_json();
    });
}

}  // namespace lumaret::commands
