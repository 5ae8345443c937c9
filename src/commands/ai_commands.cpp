#include "commands/commands.h"
#include "common/json.h"
#include "common/text.h"

namespace lumaret::commands {
namespace {

constexpr std::string_view QUESTION_CANNOT_BE_EMPTY = "Question cannot be empty";
constexpr std::string_view AI_NOT_CONFIGURED = "AI Base URL and Model must be configured in Settings -> AI";

// TODO: read `config` as AiConfig once the record is declared and use its fields directly. Until
// then a field is taken from the object form by key or from the array form by position; a missing
// field keeps its non-empty default.
std::string ai_config_field(const json::Value& config, std::string_view key, size_t index,
                            std::string_view fallback) {
    const json::Value* v = nullptr;
    if (config.is_object()) {
        v = config.find(key);
    } else if (config.is_array() && index < config.as_array().size()) {
        v = &config.as_array()[index];
    }
    if (v && v->is_string()) {
        return v->as_string();
    }
    return std::string(fallback);
}

}  // namespace

Result<std::string> cmd_preview_ai_context(CommandArgs& args) {
    auto vault_path = TRY(args.vault_path("vaultPath"));
    auto question = TRY(args.text("question"));
    auto active_note_path = TRY(args.opt_text("activeNotePath"));
    (void)vault_path, (void)question, (void)active_note_path;
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("preview_ai_context")); });
}

Result<std::string> cmd_check_for_updates(CommandArgs& args) {
    return args.blocking([&]() -> Result<std::string> { return fail(not_available("check_for_updates")); });
}

Result<std::string> cmd_download_and_install_update(CommandArgs& args) {
    auto url = TRY(args.text("url"));
    auto expected_sha256 = TRY(args.text("expectedSha256"));
    (void)url, (void)expected_sha256;
    return args.blocking(
        [&]() -> Result<std::string> { return fail(not_available("download_and_install_update")); });
}

Result<std::string> cmd_ai_chat_with_vault(CommandArgs& args) {
    // TODO: read as AiConfig once the record is declared.
    auto config = TRY(args.record<json::Value>("config"));
    auto question = TRY(args.text("question"));
    // TODO: read as AiChatMessage and PreviewSource once the records are declared.
    auto history = TRY(args.list<json::Value>("history"));
    auto sources = TRY(args.list<json::Value>("sources"));

    // The question is checked before the endpoint, so a blank question is reported as such even
    // when the endpoint is not configured either.
    std::string trimmed(text::trim(question));
    if (trimmed.empty()) {
        return fail(std::string(QUESTION_CANNOT_BE_EMPTY));
    }
    std::string base_url(text::trim(ai_config_field(config, "base_url", 1, "http://127.0.0.1:11434/v1")));
    std::string model(text::trim(ai_config_field(config, "model", 3, "llama3.2")));
    if (base_url.empty() || model.empty()) {
        return fail(std::string(AI_NOT_CONFIGURED));
    }
    return args.blocking([&]() -> Result<std::string> {
        (void)history, (void)sources;
        return fail(not_available("ai_chat_with_vault"));
    });
}

}  // namespace lumaret::commands
