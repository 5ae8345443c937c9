#include "commands/commands.h"
#include "common/json.h"
#include "settings/app_settings.h"
#include "settings/settings_file.h"

namespace lumaret::commands {

Result<std::string> cmd_get_app_settings(CommandArgs& args) {
    (void)args;
    settings::AppSettings stored = TRY(settings::get_settings_locked());
    return settings::write_app_settings_json(stored);
}

// The given record replaces the stored document whole: keys left out are saved at their defaults,
// and nothing of the old file is merged in.
Result<std::string> cmd_save_app_settings(CommandArgs& args) {
    settings::AppSettings given = TRY(args.record<settings::AppSettings>("settings"));
    TRY(settings::save_settings_locked(given));
    return std::string("null");
}

}  // namespace lumaret::commands
