#pragma once

// The user's settings document and every record nested in it.
//
// The back-end interprets only `recent_vaults` and `last_vault`; everything else is kept for the
// front-end, which reads and writes the document whole. Every record goes through its reader and its
// writer on the way in and out, which makes it normal: undeclared keys are dropped, missing keys take
// their defaults and every key is written, in declaration order. The C++ member order below is that
// declaration order (it is the JSON key order and the element order of the array form).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lumaret::settings {

// Defaults that are not the empty value of their type.
inline constexpr std::string_view DEFAULT_THEME = "dark";
inline constexpr std::string_view DEFAULT_LANGUAGE = "ru";
inline constexpr std::string_view DEFAULT_EDITOR_MODE = "live";
inline constexpr uint32_t DEFAULT_FONT_SIZE = 16;
inline constexpr std::string_view DEFAULT_ACCENT_COLOR = "#8b5cf6";
inline constexpr std::string_view DEFAULT_DAILY_NOTES_FOLDER = "Ежедневник";
inline constexpr std::string_view DEFAULT_TEMPLATES_FOLDER = "Шаблоны";
inline constexpr std::string_view DEFAULT_ATTACHMENTS_FOLDER = "attachments";
inline constexpr std::string_view DEFAULT_INBOX_NOTE = "Входящие.md";

inline constexpr std::string_view DEFAULT_AI_PROVIDER = "ollama";
inline constexpr std::string_view DEFAULT_AI_BASE_URL = "http://127.0.0.1:11434/v1";
inline constexpr std::string_view DEFAULT_AI_MODEL = "llama3.2";

inline constexpr std::string_view DEFAULT_SYNC_PROVIDER = "none";
inline constexpr uint32_t DEFAULT_AUTO_SYNC_INTERVAL_MIN = 5;
inline constexpr std::string_view DEFAULT_WEBDAV_PRESET = "yandex";
inline constexpr std::string_view DEFAULT_WEBDAV_URL = "https://webdav.yandex.ru";
inline constexpr std::string_view DEFAULT_WEBDAV_REMOTE_DIR = "/Lumaret";
inline constexpr std::string_view DEFAULT_GIT_BRANCH = "main";
inline constexpr std::string_view DEFAULT_GIT_AUTHOR_NAME = "Lumaret";
inline constexpr std::string_view DEFAULT_GIT_AUTHOR_EMAIL = "lumaret@localhost";

// The most recent vaults kept, newest first.
inline constexpr size_t MAX_RECENT_VAULTS = 10;
// The name of a recent vault whose path has no last component (the root folder).
inline constexpr std::string_view UNNAMED_VAULT = "Vault";

struct RecentVault {
    std::string path;  // exactly as the front-end gave it when the vault was opened
    std::string name;
    uint64_t last_opened_ms = 0;
    bool operator==(const RecentVault&) const = default;
};

struct PersistedTab {
    bool preview = false;
    bool pinned = false;
    std::string tab_type;
    std::string title;
    std::optional<std::string> path;
    bool operator==(const PersistedTab&) const = default;
};

struct PersistedPane {
    std::vector<PersistedTab> open_tabs;
    std::optional<std::string> active_tab_id;
    std::string mode;
    bool operator==(const PersistedPane&) const = default;
};

struct WorkspacePersistState {
    std::vector<PersistedPane> panes;
    std::string split_direction;
    uint64_t focused_index = 0;
    std::vector<std::string> recent_notes;
    std::vector<PersistedTab> open_tabs;
    std::optional<std::string> active_tab_id;
    std::vector<std::string> bookmarks;
    bool left_sidebar_open = false;
    bool right_sidebar_open = false;
    uint32_t left_width = 0;
    uint32_t right_width = 0;
    bool operator==(const WorkspacePersistState&) const = default;
};

struct AiConfig {
    std::string provider{DEFAULT_AI_PROVIDER};
    std::string base_url{DEFAULT_AI_BASE_URL};
    std::string api_key;  // a secret: stored only inside the protected settings file
    std::string model{DEFAULT_AI_MODEL};
    bool operator==(const AiConfig&) const = default;
};

struct VaultSyncConfig {
    bool enabled = false;
    std::string provider{DEFAULT_SYNC_PROVIDER};
    bool auto_sync_on_open = true;
    bool auto_sync_on_save = true;
    bool sync_attachments = false;
    uint32_t auto_sync_interval_min = DEFAULT_AUTO_SYNC_INTERVAL_MIN;
    std::string webdav_preset{DEFAULT_WEBDAV_PRESET};
    std::string webdav_url{DEFAULT_WEBDAV_URL};
    std::string webdav_remote_dir{DEFAULT_WEBDAV_REMOTE_DIR};
    std::string webdav_username;
    std::string webdav_password;  // a secret
    bool e2e_enabled = false;
    std::string e2e_passphrase;  // a secret
    std::string git_remote_url;
    std::string git_branch{DEFAULT_GIT_BRANCH};
    std::string git_username;
    std::string git_token;  // a secret
    std::string git_author_name{DEFAULT_GIT_AUTHOR_NAME};
    std::string git_author_email{DEFAULT_GIT_AUTHOR_EMAIL};
    bool operator==(const VaultSyncConfig&) const = default;
};

struct AppSettings {
    std::string theme{DEFAULT_THEME};
    std::string language{DEFAULT_LANGUAGE};
    std::string editor_mode{DEFAULT_EDITOR_MODE};
    uint32_t font_size = DEFAULT_FONT_SIZE;
    bool readable_line_length = true;
    bool show_line_numbers = false;
    bool keyboard_suggestions = false;
    std::string accent_color{DEFAULT_ACCENT_COLOR};
    bool auto_update_links = true;
    std::vector<RecentVault> recent_vaults;
    std::optional<std::string> last_vault;
    std::string daily_notes_folder{DEFAULT_DAILY_NOTES_FOLDER};
    std::string templates_folder{DEFAULT_TEMPLATES_FOLDER};
    std::string attachments_folder{DEFAULT_ATTACHMENTS_FOLDER};
    std::string inbox_note{DEFAULT_INBOX_NOTE};
    AiConfig ai_config;
    // The maps are keyed by vault paths exactly as the front-end gives them; nobody depends on the
    // order of their entries, and a sorted map makes every written document deterministic.
    std::map<std::string, WorkspacePersistState> workspaces;
    std::map<std::string, bool> backup_auto;
    std::map<std::string, VaultSyncConfig> sync_configs;
    bool operator==(const AppSettings&) const = default;
};

AppSettings default_app_settings();
AiConfig default_ai_config();
VaultSyncConfig default_vault_sync_config();

// Compact JSON text of the whole document, keys in declaration order, `last_vault` null when absent.
std::string write_app_settings_json(const AppSettings& settings);
// Reads stored JSON text (a repeated key of a record is an error; errors carry line and column).
Result<AppSettings> app_settings_from_json(std::string_view text);
// Reads an already parsed value (a plain settings document, the `settings` argument).
Result<AppSettings> app_settings_from_value(const json::Value& value);
// The document as a value tree, for comparing two readings of the same settings.
json::Value app_settings_to_value(const AppSettings& settings);
// Whether two value trees are equal, objects compared member by member regardless of order.
bool same_value_tree(const json::Value& a, const json::Value& b);

// Records an opened vault: every entry with the same path text leaves the list, a new entry goes
// first, at most ten are kept, and `last_vault` becomes the path.
void add_recent_vault(AppSettings& settings, std::string_view vault_path, uint64_t now_ms);
// The name shown for a vault: the last component of its path, or "Vault" when there is none.
std::string recent_vault_name(std::string_view vault_path);

}  // namespace lumaret::settings

namespace lumaret::json {

template <>
struct Record<settings::RecentVault> {
    using T = settings::RecentVault;
    static constexpr std::string_view name = "RecentVault";
    static constexpr std::string_view short_array = "struct RecentVault with 3 elements";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path, REQUIRED), field("name", &T::name, REQUIRED),
                        field("last_opened_ms", &T::last_opened_ms, REQUIRED));
};

template <>
struct Record<settings::PersistedTab> {
    using T = settings::PersistedTab;
    static constexpr std::string_view name = "PersistedTab";
    static constexpr std::string_view short_array = "struct PersistedTab with 5 elements";
    static constexpr auto fields =
        std::make_tuple(field("preview", &T::preview, FIELD_DEFAULT),
                        field("pinned", &T::pinned, FIELD_DEFAULT), field("tab_type", &T::tab_type, REQUIRED),
                        field("title", &T::title, REQUIRED), field("path", &T::path, OPTIONAL_STRING));
};

template <>
struct Record<settings::PersistedPane> {
    using T = settings::PersistedPane;
    static constexpr std::string_view name = "PersistedPane";
    static constexpr auto fields = std::make_tuple(field("open_tabs", &T::open_tabs, FIELD_DEFAULT),
                                                   field("active_tab_id", &T::active_tab_id, FIELD_DEFAULT),
                                                   field("mode", &T::mode, FIELD_DEFAULT));
};

template <>
struct Record<settings::WorkspacePersistState> {
    using T = settings::WorkspacePersistState;
    static constexpr std::string_view name = "WorkspacePersistState";
    static constexpr auto fields =
        std::make_tuple(field("panes", &T::panes, FIELD_DEFAULT),
                        field("split_direction", &T::split_direction, FIELD_DEFAULT),
                        field("focused_index", &T::focused_index, FIELD_DEFAULT, "usize"),
                        field("recent_notes", &T::recent_notes, FIELD_DEFAULT),
                        field("open_tabs", &T::open_tabs, FIELD_DEFAULT),
                        field("active_tab_id", &T::active_tab_id, FIELD_DEFAULT),
                        field("bookmarks", &T::bookmarks, FIELD_DEFAULT),
                        field("left_sidebar_open", &T::left_sidebar_open, FIELD_DEFAULT),
                        field("right_sidebar_open", &T::right_sidebar_open, FIELD_DEFAULT),
                        field("left_width", &T::left_width, FIELD_DEFAULT),
                        field("right_width", &T::right_width, FIELD_DEFAULT));
};

template <>
struct Record<settings::AiConfig> {
    using T = settings::AiConfig;
    static constexpr std::string_view name = "AiConfig";
    static constexpr auto fields = std::make_tuple(
        field("provider", &T::provider, RECORD_DEFAULT), field("base_url", &T::base_url, RECORD_DEFAULT),
        field("api_key", &T::api_key, RECORD_DEFAULT), field("model", &T::model, RECORD_DEFAULT));
    static T defaults() { return settings::default_ai_config(); }
};

template <>
struct Record<settings::VaultSyncConfig> {
    using T = settings::VaultSyncConfig;
    static constexpr std::string_view name = "VaultSyncConfig";
    static constexpr auto fields = std::make_tuple(
        field("enabled", &T::enabled, RECORD_DEFAULT), field("provider", &T::provider, RECORD_DEFAULT),
        field("auto_sync_on_open", &T::auto_sync_on_open, RECORD_DEFAULT),
        field("auto_sync_on_save", &T::auto_sync_on_save, RECORD_DEFAULT),
        field("sync_attachments", &T::sync_attachments, RECORD_DEFAULT),
        field("auto_sync_interval_min", &T::auto_sync_interval_min, RECORD_DEFAULT),
        field("webdav_preset", &T::webdav_preset, RECORD_DEFAULT),
        field("webdav_url", &T::webdav_url, RECORD_DEFAULT),
        field("webdav_remote_dir", &T::webdav_remote_dir, RECORD_DEFAULT),
        field("webdav_username", &T::webdav_username, RECORD_DEFAULT),
        field("webdav_password", &T::webdav_password, RECORD_DEFAULT),
        field("e2e_enabled", &T::e2e_enabled, RECORD_DEFAULT),
        field("e2e_passphrase", &T::e2e_passphrase, RECORD_DEFAULT),
        field("git_remote_url", &T::git_remote_url, RECORD_DEFAULT),
        field("git_branch", &T::git_branch, RECORD_DEFAULT),
        field("git_username", &T::git_username, RECORD_DEFAULT),
        field("git_token", &T::git_token, RECORD_DEFAULT),
        field("git_author_name", &T::git_author_name, RECORD_DEFAULT),
        field("git_author_email", &T::git_author_email, RECORD_DEFAULT));
    static T defaults() { return settings::default_vault_sync_config(); }
};

template <>
struct Record<settings::AppSettings> {
    using T = settings::AppSettings;
    static constexpr std::string_view name = "AppSettings";
    static constexpr auto fields = std::make_tuple(
        field("theme", &T::theme, RECORD_DEFAULT), field("language", &T::language, RECORD_DEFAULT),
        field("editor_mode", &T::editor_mode, RECORD_DEFAULT),
        field("font_size", &T::font_size, RECORD_DEFAULT),
        field("readable_line_length", &T::readable_line_length, RECORD_DEFAULT),
        field("show_line_numbers", &T::show_line_numbers, RECORD_DEFAULT),
        field("keyboard_suggestions", &T::keyboard_suggestions, RECORD_DEFAULT),
        field("accent_color", &T::accent_color, RECORD_DEFAULT),
        field("auto_update_links", &T::auto_update_links, RECORD_DEFAULT),
        field("recent_vaults", &T::recent_vaults, FIELD_DEFAULT),
        field("last_vault", &T::last_vault, FIELD_DEFAULT),
        field("daily_notes_folder", &T::daily_notes_folder, RECORD_DEFAULT),
        field("templates_folder", &T::templates_folder, RECORD_DEFAULT),
        field("attachments_folder", &T::attachments_folder, RECORD_DEFAULT),
        field("inbox_note", &T::inbox_note, RECORD_DEFAULT),
        field("ai_config", &T::ai_config, RECORD_DEFAULT), field("workspaces", &T::workspaces, FIELD_DEFAULT),
        field("backup_auto", &T::backup_auto, FIELD_DEFAULT),
        field("sync_configs", &T::sync_configs, FIELD_DEFAULT));
    static T defaults() { return settings::default_app_settings(); }
};

}  // namespace lumaret::json
