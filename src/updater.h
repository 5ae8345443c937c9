#pragma once

// The updater: asks the update host whether a newer build for this platform is out, and on the
// user's word downloads it, verifies it and hands it over.
//
// The feed (`/lumaret/latest.json` on the update host, over verified HTTPS) is read through a byte
// limit and decided step by step by a platform profile: the key prefix of the platform's build, the
// expected installer address and the saved file name. The download fetches the feed again, insists
// that the fresh offer names the same installer and digest, streams the body into a private 0700
// folder under the temporary folder, and checks its size and SHA-256 against that fresh offer
// before anything else touches it. On Linux the package is then given to the desktop's package
// installer through GIO; the application itself never executes what it downloaded.
//
// The update host, a CA file and the time-outs are constructor parameters, so that tests point the
// updater at a local server; production takes the host from the build setting and reads none of
// them from the environment.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/semver.h"
#include "platform/http.h"
#include "settings/replies.h"

namespace lumaret::updater {

inline constexpr std::string_view INVALID_VERSION = "Invalid update version";
inline constexpr std::string_view LINK_MISMATCH =
    "Update link does not match the official release for this platform";
inline constexpr std::string_view INVALID_SHA256 = "Missing or invalid update SHA-256";
inline constexpr std::string_view MANIFEST_TOO_LARGE = "Update manifest too large";
inline constexpr std::string_view OFFER_CHANGED = "The update offer changed. Check for updates again.";
inline constexpr std::string_view INVALID_INSTALLER_SIZE = "Invalid installer size";
inline constexpr std::string_view SHA256_MISMATCH = "Installer SHA-256 mismatch. Installation cancelled.";
inline constexpr std::string_view NO_INSTALLER_APPLICATION =
    "no application is registered for Debian packages";

inline constexpr std::string_view FEED_PATH = "/lumaret/latest.json";
inline constexpr std::string_view FILES_PATH = "/lumaret/files/";
inline constexpr std::string_view STABLE_CHANNEL = "stable";
inline constexpr std::string_view DEBIAN_PACKAGE_TYPE = "application/vnd.debian.binary-package";

inline constexpr uint64_t MAX_MANIFEST_BYTES = 1024 * 1024;
inline constexpr uint64_t MAX_INSTALLER_BYTES = 256ull * 1024 * 1024;
inline constexpr size_t PIECE_BYTES = 8 * 1024;

// What differs between the platforms' builds in the feed and after the download.
struct PlatformProfile {
    std::string_view key_prefix;        // "windows" or "linux": the feed's `<prefix>_*` keys
    std::string_view installer_suffix;  // after "Lumaret_<V>" in the official address
    std::string_view saved_file_name;   // the installer's name in the update folder
    // False for a build whose architecture has no package on the host: such a build is never offered one.
    bool has_builds = true;
};
const PlatformProfile& windows_profile();
// The product's profile; offers builds only to an x86-64 build.
const PlatformProfile& linux_profile();

// The update feed. Every key may be missing; unknown keys are ignored; a repeated key invalidates
// the document. The `<prefix>_version`, `_channel` and `_application_id` keys and `android_version`
// refuse null; the notes and the other android keys take null as absent.
struct PlatformEntry {
    std::optional<std::string> version;
    std::optional<std::string> channel;
    std::optional<std::string> application_id;
    std::optional<std::string> notes;
    std::string url;
    std::string sha256;
};
struct LatestManifest {
    std::string version;
    std::string notes;
    PlatformEntry windows;
    std::optional<std::string> android_version;
    PlatformEntry linux;
};

// Reads the feed: an object, or an array of the values in key order (the 14 general, windows and
// android keys, then linux_version, linux_channel, linux_application_id, linux_notes, linux_url,
// linux_sha256); nesting at most 128 levels; only white space after the document. A failure is the
// JSON reader's message.
Result<LatestManifest> update_manifest_from_json(std::string_view bytes);

// Trims white space, removes one leading lower-case "v" and parses the rest strictly; any failure
// gives INVALID_VERSION.
Result<SemanticVersion> parse_update_version(std::string_view text);

// The general notes when the feed's general `version` is exactly the offered version, else "".
std::string notes_for_offered_version(const std::string& general_notes, const LatestManifest& manifest,
                                      const SemanticVersion& offered);

// The answer without an offer.
UpdateInfo no_update_info();

// The decision on a read feed, for a profile and an update host ("host" or "host:port").
Result<UpdateInfo> decide_update(const LatestManifest& manifest, const PlatformProfile& profile,
                                 std::string_view host);

// Succeeds when the fresh offer still names the requested address (byte for byte) and digest (in any
// letter case); else OFFER_CHANGED.
Status check_update_offer(const UpdateInfo& offer, std::string_view url, std::string_view sha256);

std::string installer_launch_error(std::string_view text);

// Gives a downloaded, verified package to the desktop's installer and returns without waiting.
using HandOff = std::function<Status(const std::filesystem::path& package)>;
// The default hand-off: GIO's default application for Debian packages, launched with the file.
Status hand_off_to_package_installer(const std::filesystem::path& package);

struct UpdaterConfig {
    std::string host;  // "host" or "host:port"; empty: this build has no update host
    std::optional<std::filesystem::path> ca_file;
    std::chrono::milliseconds client_timeout{std::chrono::seconds(120)};
    std::chrono::milliseconds feed_timeout{std::chrono::seconds(12)};
    const PlatformProfile* profile = &linux_profile();
    // Where update folders are made; empty: $TMPDIR, else /tmp.
    std::filesystem::path temp_root;
    HandOff hand_off = hand_off_to_package_installer;
};

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

    // A client that follows no redirect, with the client time-out; "HTTP client error: {}".
    Result<platform::http::Client> build_update_client() const;
    // The whole check with that client.
    Result<UpdateInfo> fetch_update_manifest(platform::http::Client& client) const;
    // build_update_client, then fetch_update_manifest: the body of `check_for_updates`.
    Result<UpdateInfo> check() const;
    // The body of `download_and_install_update`: the installer's path on success.
    Result<std::string> download_and_install(std::string_view url, std::string_view expected_sha256) const;

private:
    std::filesystem::path temp_root() const;
    UpdaterConfig config_;
};

// The configuration the commands use: the build's update host, unless `lumaret-serve` pointed the
// updater elsewhere for its browser tests.
UpdaterConfig command_updater_config();
// `lumaret-serve` only: the update host and the CA file of its test feed.
void set_update_endpoint(std::string host, std::optional<std::filesystem::path> ca_file);

}  // namespace lumaret::updater
