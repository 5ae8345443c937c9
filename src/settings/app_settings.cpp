#include "settings/app_settings.h"

#include <algorithm>
#include <utility>

namespace lumaret::settings {

// The member initialisers of the records hold the defaults, so a value-initialised record is the
// default record; these functions name that for the readers and for callers.
AppSettings default_app_settings() {
    return AppSettings{};
}
AiConfig default_ai_config() {
    return AiConfig{};
}
VaultSyncConfig default_vault_sync_config() {
    return VaultSyncConfig{};
}

std::string write_app_settings_json(const AppSettings& settings) {
    return json::write(settings);
}

Result<AppSettings> app_settings_from_json(std::string_view text) {
    return json::read_text<AppSettings>(text);
}

Result<AppSettings> app_settings_from_value(const json::Value& value) {
    return json::read_record<AppSettings>(value, json::Source::Parsed);
}

json::Value app_settings_to_value(const AppSettings& settings) {
    // The writer's own text, parsed back: the tree holds exactly what a reader of the text would see.
    auto parsed = json::parse_value(write_app_settings_json(settings));
    return parsed.ok() ? std::move(parsed).value() : json::Value();
}

bool same_value_tree(const json::Value& a, const json::Value& b) {
    using Kind = json::Value::Kind;
    if (a.is_number() && b.is_number()) return a == b;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::Array: {
            const auto& x = a.as_array();
            const auto& y = b.as_array();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i) {
                if (!same_value_tree(x[i], y[i])) return false;
            }
            return true;
        }
        case Kind::Object: {
            const auto& x = a.as_object();
            const auto& y = b.as_object();
            if (x.size() != y.size()) return false;
            for (const auto& member : x) {
                const json::Value* other = b.find(member.key);
                if (!other || !same_value_tree(member.value, *other)) return false;
            }
            return true;
        }
        default:
            return a == b;
    }
}

std::string recent_vault_name(std::string_view vault_path) {
    // The last component that names something: empty components (doubled or trailing slashes) and
    // "." are passed over; a path of nothing else, or one that ends in "..", has no name of its own.
    std::string_view rest = vault_path;
    while (!rest.empty()) {
        size_t slash = rest.find_last_of('/');
        std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        if (last.empty() || last == ".") continue;
        if (last == "..") break;
        return std::string(last);
    }
    return std::string(UNNAMED_VAULT);
}

void add_recent_vault(AppSettings& settings, std::string_view vault_path, uint64_t now_ms) {
    auto& recent = settings.recent_vaults;
    std::erase_if(recent, [&](const RecentVault& entry) { return entry.path == vault_path; });
    recent.insert(recent.begin(),
                  RecentVault{std::string(vault_path), recent_vault_name(vault_path), now_ms});
    if (recent.size() > MAX_RECENT_VAULTS) recent.resize(MAX_RECENT_VAULTS);
    settings.last_vault = std::string(vault_path);
}

}  // namespace lumaret::settings
