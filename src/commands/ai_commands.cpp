#include "ai.h"
#include "commands/commands.h"
#include "common/json.h"
#include "common/text.h"
#include "settings/app_settings.h"
#include "updater.h"

namespace lumaret::commands {
namespace {

// The `config` argument of the chat: an `AiConfig` in object form (missing keys take their
// defaults, others are ignored) or in array form (missing trailing values take their defaults).
Result<settings::AiConfig> read_ai_config_arg(const CommandArgs& args) {
    return args.record<settings::AiConfig>("config");
}

}  // namespace

Result<std::string> cmd_preview_ai_context(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto question = TRY(args.text("question"));
    auto active_note_path = TRY(args.opt_text("activeNotePath"));
    return args.blocking([&]() -> Result<std::string> {
        auto sources = TRY(ai::build_context_preview(vault_path, question, active_note_path));
        return json::write(sources);
    });
}

Result<std::string> cmd_check_for_updates(CommandArgs& args) {
    return args.blocking([&]() -> Result<std::string> {
        auto info = TRY(updater::Updater(updater::command_updater_config()).check());
        return json::write(info);
    });
}

Result<std::string> cmd_download_and_install_update(CommandArgs& args) {
    auto url = TRY(args.text("url"));
    auto expected_sha256 = TRY(args.text("expectedSha256"));
    return args.blocking([&]() -> Result<std::string> {
        auto path = TRY(
            updater::Updater(updater::command_updater_config()).download_and_install(url, expected_sha256));
        return json::write(json::Value(path));
    });
}

Result<std::string> cmd_ai_chat_with_vault(CommandArgs& args) {
    auto config = TRY(read_ai_config_arg(args));
    auto question = TRY(args.text("question"));
    auto history = TRY(args.list<AiChatMessage>("history"));
    auto sources = TRY(args.list<PreviewSource>("sources"));

    // The question is checked before the endpoint, so a blank question is reported as such even
    // when the endpoint is not configured either.
    std::string trimmed(text::trim(question));
    if (trimmed.empty()) {
        return fail(std::string(ai::QUESTION_CANNOT_BE_EMPTY));
    }
    if (text::is_blank(config.base_url) || text::is_blank(config.model)) {
        return fail(std::string(ai::AI_NOT_CONFIGURED));
    }
    return args.blocking([&]() -> Result<std::string> {
        auto answer = TRY(ai::request_chat_completion(trimmed, config.base_url, config.api_key, config.model,
                                                      history, sources));
        return json::write(answer);
    });
}

}  // namespace lumaret::commands
