#pragma once

// The request layer between the synchronisation and the user's WebDAV server.
//
// It never overwrites or deletes a server file it has not seen: every PUT and DELETE carries an
// entity-tag precondition ("If-Match" with the strong tag the listing gave, or "If-None-Match: *" to
// create only), and a tag the server gave as weak or malformed is refused rather than trusted. A
// listing is taken whole or not at all (sync/propfind.h).
//
// Bodies are sent and read as they are: "accept-encoding: identity" is the only encoding header,
// because an automatic decoding would change the bytes that the entity tag describes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/http.h"
#include "settings/app_settings.h"
#include "sync/etag.h"
#include "sync/progress.h"
#include "sync/propfind.h"

namespace lumaret::sync {

using settings::VaultSyncConfig;

inline constexpr std::string_view REMOTE_TOMBSTONES_NAME = ".lumaret_tombstones.json";
inline constexpr std::string_view NO_STRONG_ETAG =
    "WebDAV did not supply a strong ETag. Refusing to overwrite an unverified version.";
inline constexpr std::string_view ENCRYPTED_WITHOUT_E2E =
    "WebDAV contains encrypted data. Enable E2E and enter the original passphrase.";

// How many folder levels a listing may nest below the remote folder.
inline constexpr size_t MAX_REMOTE_FOLDER_DEPTH = 128;
inline constexpr std::string_view LISTING_TOO_DEEP = "WebDAV listing nests folders deeper than ";

// The largest stored payload of an attachment: 64 MiB of plaintext, encrypted.
inline constexpr uint64_t ATTACHMENT_PAYLOAD_CAP_BYTES = 67'108'916;

// How much foreign input is read at most, and how long a request may take. Tests lower them.
struct WebDavLimits {
    uint64_t file_body = (uint64_t{1} << 30) + 52;
    uint64_t tombstones_body = uint64_t{64} << 20;
    uint64_t propfind_body = uint64_t{256} << 20;
    std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds attachment_timeout{std::chrono::seconds(300)};
};

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The connection of one synchronisation run: its progress reporter, its HTTP client (one kept-alive
// connection) and the pause before a retry, which tests observe.
struct WebDavConnection {
    ProgressReporter& progress;
    platform::http::Client client;
    WebDavLimits limits;
    Sleeper sleep;
    // While set, the folder addresses this connection made or found listed: a run sets it so that
    // uploads into one folder send its MKCOL requests once per run rather than once per file.
    std::optional<std::set<std::string>> known_folders;
};

// Builds the client of a run ("HTTP client error: {}") after refusing credentials that would travel
// in the clear to another computer.
Result<WebDavConnection> open_webdav_connection(const VaultSyncConfig& config, ProgressReporter& progress,
                                                WebDavLimits limits = {}, Sleeper sleep = {},
                                                std::optional<std::filesystem::path> ca_file = std::nullopt);

// Fails with CREDENTIALS_NEED_HTTPS when a user name or password would be sent over plain http to
// a host other than this computer.
Status check_webdav_credentials(const VaultSyncConfig& config);

std::string webdav_file_url(const VaultSyncConfig& config, std::string_view path);
std::string webdav_endpoint_id(const VaultSyncConfig& config);

struct FetchedFile {
    std::string bytes;
    std::string etag;
    bool bare_etag = false;
    bool encrypted = false;
};
struct FetchResult {
    enum class Kind : uint8_t { Found, Absent, TooLarge };
    Kind kind = Kind::Absent;
    FetchedFile file;  // only for Found
};

struct PutOutcome {
    bool precondition_failed = false;
    std::string etag;  // Stored: the response's tag, possibly empty
};

// Adds "If-Match" with the quoted strong tag, or "If-None-Match: *" without a tag.
Status add_write_precondition(platform::http::Request& request, const std::optional<std::string>& etag);

// Sends once; a 502, 503 or 504 with a short Retry-After (or none) is sent once more after the wait.
platform::http::Outcome send_with_retry(WebDavConnection& connection, const platform::http::Request& request,
                                        platform::http::ResponseSink& sink, uint64_t max_body);

Result<FetchResult> webdav_get_file(WebDavConnection& connection, const VaultSyncConfig& config,
                                    std::string_view path);
Result<PutOutcome> webdav_put_file(WebDavConnection& connection, const VaultSyncConfig& config,
                                   std::string_view path, std::string body,
                                   const std::optional<std::string>& etag, bool tombstones_mode);
Result<std::string> webdav_upload_file(WebDavConnection& connection, const VaultSyncConfig& config,
                                       std::string_view path, std::string body,
                                       const std::optional<std::string>& etag);
Status webdav_make_dirs(WebDavConnection& connection, const VaultSyncConfig& config, std::string_view folder);
Status webdav_delete_file(WebDavConnection& connection, const VaultSyncConfig& config, std::string_view path,
                          std::string_view etag);

// The connection test: the success text, or the error text.
Result<std::string> check_webdav_connection(const VaultSyncConfig& config,
                                            std::optional<std::filesystem::path> ca_file = std::nullopt);

Result<std::vector<RemoteEntry>> webdav_list_dir(WebDavConnection& connection, const VaultSyncConfig& config,
                                                 std::string_view folder);
Status list_remote_tree(WebDavConnection& connection, const VaultSyncConfig& config, std::string_view folder,
                        std::map<std::string, RemoteEntry>& files, std::set<std::string>& folders,
                        std::set<std::string>& foreign);

}  // namespace lumaret::sync
