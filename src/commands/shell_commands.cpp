/*
 * Answers the version and platform, and starts or cancels mention scans. The number returned by a
 * begin call is the request id that the cancel and mention search commands take.
 */
#include "commands/commands.h"
#include "common/json.h"
#include "lib/app_context.h"
#include "lib/mention_scan.h"

namespace lumaret::commands {

// Gives a plain sentence, not JSON: for "foo" the text is "Not available yet: foo".
std::string not_available(std::string_view command) {
    std::string text = "Not available yet: ";
    text += command;
    return text;
}

// The version and the platform ignore whatever arguments arrive with the call.
Result<std::string> cmd_get_app_version(CommandArgs& args) {
    (void)args;
    return json::write(std::string(APP_VERSION));
}

Result<std::string> cmd_get_platform(CommandArgs& args) {
    (void)args;
    return json::write(std::string(APP_PLATFORM));
}

Result<std::string> cmd_begin_mention_scan(CommandArgs& args) {
    (void)args;
    return json::write(begin_mention_scan());
}

Result<std::string> cmd_cancel_mention_scan(CommandArgs& args) {
    auto request_id = TRY(args.u64("requestId"));
    // Reports no outcome, so the reply is null for any readable id.
    cancel_mention_scan(request_id);
    return std::string("null");
}

}  // namespace lumaret::commands
