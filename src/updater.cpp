/*
 * Finds out from a JSON feed on the update host whether a newer package exists for a platform,
 * then downloads it, verifies it and passes it to the desktop's package installer. The feed
 * becomes a LatestManifest, which decide_update turns into an offer, an error or the answer that
 * there is nothing new. A download begins by fetching that offer again and comparing it with the
 * caller's. PackageSink stores the bytes in a new folder, and the file is read back from disk
 * before the hand-off; unless that succeeds, the sink's destructor removes it. The endpoint
 * override is shared state behind a mutex.
 */
#include "updater.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "common/ascii.h"
#include "common/digest.h"
#include "common/json.h"
#include "common/os_error.h"
#include "common/text.h"
#include "lib/app_context.h"
#include "platform/fs.h"
#include "platform/random.h"

#ifndef LUMARET_UPDATE_HOST
#define LUMARET_UPDATE_HOST ""
#endif

namespace lumaret::updater::detail {

// The feed as its reader sees it. The keys that refuse null are plain texts here, so that the JSON
// reader itself reports a null with its own words and position; whether they were given at all is
// read from the document apart.
struct RawManifest {
    std::string version;
    std::string notes;
    std::string windows_version;
    std::string windows_channel;
    std::string windows_application_id;
    // Optional here means that null is accepted. Null and missing then look alike, and both make
    // decide_update fall back to the general notes.
    std::optional<std::string> windows_notes;
    std::string windows_url;
    std::string windows_sha256;
    std::string android_version;
    std::optional<std::string> android_notes;
    std::string android_url;
    std::string android_sha256;
    std::optional<std::string> android_channel;
    std::optional<std::string> android_application_id;
    std::string linux_version;
    std::string linux_channel;
    std::string linux_application_id;
    std::optional<std::string> linux_notes;
    std::string linux_url;
    std::string linux_sha256;
};

}  // namespace lumaret::updater::detail

namespace lumaret::json {

template <>
struct Record<updater::detail::RawManifest> {
    using T = updater::detail::RawManifest;
    static constexpr std::string_view name = "LatestManifest";
    // The order is part of the format: it gives the positions in the array form, and the _AT
    // constants below must follow it. android_version, for example, is the ninth field and so has
    // index 8.
    static constexpr auto fields = std::make_tuple(
        field("version", &T::version, FIELD_DEFAULT), field("notes", &T::notes, FIELD_DEFAULT),
        field("windows_version", &T::windows_version, FIELD_DEFAULT),
        field("windows_channel", &T::windows_channel, FIELD_DEFAULT),
        field("windows_application_id", &T::windows_application_id, FIELD_DEFAULT),
        field("windows_notes", &T::windows_notes, FIELD_DEFAULT),
        field("windows_url", &T::windows_url, FIELD_DEFAULT),
        field("windows_sha256", &T::windows_sha256, FIELD_DEFAULT),
        field("android_version", &T::android_version, FIELD_DEFAULT),
        field("android_notes", &T::android_notes, FIELD_DEFAULT),
        field("android_url", &T::android_url, FIELD_DEFAULT),
        field("android_sha256", &T::android_sha256, FIELD_DEFAULT),
        field("android_channel", &T::android_channel, FIELD_DEFAULT),
        field("android_application_id", &T::android_application_id, FIELD_DEFAULT),
        field("linux_version", &T::linux_version, FIELD_DEFAULT),
        field("linux_channel", &T::linux_channel, FIELD_DEFAULT),
        field("linux_application_id", &T::linux_application_id, FIELD_DEFAULT),
        field("linux_notes", &T::linux_notes, FIELD_DEFAULT),
        field("linux_url", &T::linux_url, FIELD_DEFAULT),
        field("linux_sha256", &T::linux_sha256, FIELD_DEFAULT));
};

}  // namespace lumaret::json

namespace lumaret::updater {
namespace {

namespace http = platform::http;

// The highest version that an entry may offer without naming its channel and its own version. The
// comparison is strict, so 0.4.5 itself still passes.
constexpr std::string_view NO_OFFER_VERSION_FLOOR = "0.4.5";

// The document positions of the keys whose presence matters (the array form's order).
constexpr size_t WINDOWS_VERSION_AT = 2, WINDOWS_CHANNEL_AT = 3, WINDOWS_APP_ID_AT = 4,
                 ANDROID_VERSION_AT = 8, LINUX_VERSION_AT = 14, LINUX_CHANNEL_AT = 15, LINUX_APP_ID_AT = 16;

// In the array form only the length tells: nine elements include android_version at 8 but not
// linux_version at 14.
bool present(const json::Value& document, std::string_view key, size_t position) {
    if (document.is_array()) {
        return position < document.size();
    }
    return document.find(key) != nullptr;
}

// Keeps a key given as an empty text apart from a missing one. decide_update judges the former as
// it stands and uses its fallbacks only for the latter.
std::optional<std::string> given(const json::Value& document, std::string_view key, size_t position,
                                 std::string value) {
    return present(document, key, position) ? std::optional<std::string>(std::move(value)) : std::nullopt;
}

// A prefix other than "windows" selects the Linux entry. The reference points into the manifest,
// which must outlive it.
const PlatformEntry& entry_of(const LatestManifest& manifest, const PlatformProfile& profile) {
    return profile.key_prefix == "windows" ? manifest.windows : manifest.linux;
}

// Accepts both letter cases, as feeds may use either; decide_update lowers the digest before
// passing it on.
bool is_sha256_text(std::string_view s) {
    if (s.size() != 64) {
        return false;
    }
    for (char c : s) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) {
            return false;
        }
    }
    return true;
}

// Settled at compile time for the architecture of this build. On others the Linux profile reports
// no builds, and the update check ends without a request.
bool built_for_x86_64() {
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

// The update folder and the installer in it, removed again unless the download succeeded.
class PackageSink : public http::ResponseSink {
public:
    PackageSink(std::filesystem::path temp_root, std::string_view file_name)
        : temp_root_(std::move(temp_root)), file_name_(file_name) {}
    ~PackageSink() override {
        if (!keep_) {
            discard();
        }
    }

    Status begin(const http::ResponseHead& head) override {
        status_ = head.status;
        // Checked before anything is created, so an error page leaves no folder behind.
        if (status_ != 200) {
            return fail("Download returned HTTP " + std::to_string(status_));
        }
        std::string suffix = TRY(platform::random_hex(16));
        std::filesystem::path folder = temp_root_ / ("Lumaret-" + suffix);
        // mkdir fails if the name exists, so a folder that somebody else made is never taken over.
        // Mode 0700 keeps other users out of it.
        if (::mkdir(folder.c_str(), 0700) != 0) {
            return fail("Could not create update directory: " + last_os_error_text());
        }
        // Recorded only after mkdir succeeded, because discard removes whatever folder_ names.
        folder_ = folder;
        std::filesystem::path file = folder / file_name_;
        // O_EXCL insists on creating the file itself, and O_NOFOLLOW refuses a link in its place.
        platform::UniqueFd fd(
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            // Read before discard, whose own system calls may overwrite errno.
            std::string error = last_os_error_text();
            discard();
            return fail("Could not create installer: " + error);
        }
        file_ = file;
        fd_ = std::move(fd);
        return {};
    }

    Status write(std::string_view bytes) override {
        for (size_t at = 0; at < bytes.size(); at += PIECE_BYTES) {
            Status written = platform::write_all(fd_.get(), bytes.substr(at, PIECE_BYTES));
            if (!written.ok()) {
                return fail("Failed to save update: " + written.message());
            }
        }
        // Counted only once the whole chunk is written. The total is later compared with the
        // number of bytes read back from disk.
        copied_ += bytes.size();
        return {};
    }

    // Flushes and closes the installer.
    Status finish() {
        if (::fsync(fd_.get()) != 0) {
            return fail("Failed to flush installer: " + last_os_error_text());
        }
        if (Status closed = fd_.close(); !closed.ok()) {
            return fail("Failed to flush installer: " + closed.message());
        }
        return {};
    }

    void keep() { keep_ = true; }
    // The file goes first, since remove deletes a folder only when it is empty. Errors are ignored
    // because this also runs in the destructor. Clearing both paths lets it be called twice, as
    // happens when begin fails.
    void discard() {
        fd_.reset();
        std::error_code ec;
        if (!file_.empty()) {
            std::filesystem::remove(file_, ec);
        }
        if (!folder_.empty()) {
            std::filesystem::remove(folder_, ec);
        }
        file_.clear();
        folder_.clear();
    }

    long status() const { return status_; }
    uint64_t copied() const { return copied_; }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path temp_root_;
    // A view, not a copy: the text must outlive the sink. The names passed in come from a platform
    // profile.
    std::string_view file_name_;
    std::filesystem::path folder_;
    std::filesystem::path file_;
    platform::UniqueFd fd_;
    long status_ = 0;
    uint64_t copied_ = 0;
    bool keep_ = false;
};

struct ReadBack {
    uint64_t bytes = 0;
    std::string sha256;
};

// Hashes what is on disk rather than the bytes as they arrived, so the digest covers the file that
// the installer is going to open.
Result<ReadBack> hash_file(const std::filesystem::path& file) {
    auto fd = platform::open_regular_for_read(file, /*no_follow=*/true);
    if (!fd.ok()) {
        return fail("Could not reopen installer: " + fd.message());
    }
    Sha256Hasher hasher;
    ReadBack result;
    char buffer[PIECE_BYTES];
    for (;;) {
        // A read interrupted by a signal is repeated, 0 means the end of the file, and other
        // negative results are failures.
        ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail("Could not verify installer: " + last_os_error_text());
        }
        if (n == 0) {
            break;
        }
        hasher.update(std::string_view(buffer, static_cast<size_t>(n)));
        result.bytes += static_cast<uint64_t>(n);
    }
    result.sha256 = hasher.finish_hex();
    return result;
}

// The host decides: without one, command_updater_config ignores ca_file too.
struct EndpointOverride {
    std::mutex mutex;
    std::optional<std::string> host;
    std::optional<std::filesystem::path> ca_file;
};

EndpointOverride& endpoint_override() {
    static EndpointOverride instance;
    return instance;
}

}  // namespace

// The second text ends the file name that decide_update expects in the link; the third is the name
// under which the download is saved.
const PlatformProfile& windows_profile() {
    static const PlatformProfile profile{"windows", "_x64-setup.exe", "Lumaret_update_setup.exe", true};
    return profile;
}

const PlatformProfile& linux_profile() {
    static const PlatformProfile profile{"linux", "_amd64.deb", "Lumaret_update_setup.deb",
                                         built_for_x86_64()};
    return profile;
}

Result<LatestManifest> update_manifest_from_json(std::string_view bytes) {
    detail::RawManifest raw = TRY(json::read_text<detail::RawManifest>(bytes));
    // The reader accepted the document, so it parses; this second look only tells which keys it gave.
    json::Value document = TRY(json::parse(bytes));
    LatestManifest m;
    m.version = std::move(raw.version);
    m.notes = std::move(raw.notes);
    m.windows.version =
        given(document, "windows_version", WINDOWS_VERSION_AT, std::move(raw.windows_version));
    m.windows.channel =
        given(document, "windows_channel", WINDOWS_CHANNEL_AT, std::move(raw.windows_channel));
    m.windows.application_id =
        given(document, "windows_application_id", WINDOWS_APP_ID_AT, std::move(raw.windows_application_id));
    m.windows.notes = std::move(raw.windows_notes);
    m.windows.url = std::move(raw.windows_url);
    m.windows.sha256 = std::move(raw.windows_sha256);
    // Only its presence matters to decide_update, which never looks at the version itself.
    m.android_version =
        given(document, "android_version", ANDROID_VERSION_AT, std::move(raw.android_version));
    m.linux.version = given(document, "linux_version", LINUX_VERSION_AT, std::move(raw.linux_version));
    m.linux.channel = given(document, "linux_channel", LINUX_CHANNEL_AT, std::move(raw.linux_channel));
    m.linux.application_id =
        given(document, "linux_application_id", LINUX_APP_ID_AT, std::move(raw.linux_application_id));
    m.linux.notes = std::move(raw.linux_notes);
    m.linux.url = std::move(raw.linux_url);
    m.linux.sha256 = std::move(raw.linux_sha256);
    return m;
}

// " v1.2.3 " is read as 1.2.3. Just one lower-case v is taken off, so "vv1.2.3" fails, with a
// fixed text in place of the parser's own message.
Result<SemanticVersion> parse_update_version(std::string_view text) {
    std::string_view rest = text::trim(text);
    if (rest.starts_with('v')) {
        rest.remove_prefix(1);
    }
    auto parsed = parse_semantic_version(rest);
    if (!parsed.ok()) {
        return fail(std::string(INVALID_VERSION));
    }
    return parsed;
}

// The general notes describe the general version. If that is 1.2.0 and the offer is 1.3.0, the
// result is empty rather than notes for the wrong release; an unreadable general version also
// gives empty notes instead of an error.
std::string notes_for_offered_version(const std::string& general_notes, const LatestManifest& manifest,
                                      const SemanticVersion& offered) {
    auto general = parse_update_version(manifest.version);
    return general.ok() && *general == offered ? general_notes : std::string();
}

// Names the running version as the latest one. decide_update uses it both as its negative answer
// and as the base for an offer.
UpdateInfo no_update_info() {
    UpdateInfo info;
    info.current_version = std::string(APP_VERSION);
    info.latest_version = std::string(APP_VERSION);
    return info;
}

Result<UpdateInfo> decide_update(const LatestManifest& manifest, const PlatformProfile& profile,
                                 std::string_view host) {
    const PlatformEntry& entry = entry_of(manifest, profile);
    // Comes before any parsing, so a feed that has nothing for this platform is no error, even if
    // its version is malformed.
    if (!profile.has_builds || text::is_blank(entry.url)) {
        return no_update_info();
    }
    // When the feed versions Android separately and gives this platform no version, the general
    // version is not used in its place.
    if (!entry.version && manifest.android_version) {
        return no_update_info();
    }
    SemanticVersion offered = TRY(parse_update_version(entry.version ? *entry.version : manifest.version));
    // Fixed texts of our own, so they always parse.
    SemanticVersion floor = parse_semantic_version(NO_OFFER_VERSION_FLOOR).value();
    SemanticVersion running = parse_semantic_version(APP_VERSION).value();
    bool above_floor = semver_precedence(offered, floor) > 0;
    // A named channel must be the stable one. Without a channel the floor decides: 0.4.5 goes on
    // to the next tests, 0.4.6 is not offered.
    if (entry.channel ? *entry.channel != STABLE_CHANNEL : above_floor) {
        return no_update_info();
    }
    // A version borrowed from the general field is held to the floor even on the stable channel: a
    // general 0.5.0 gives no offer until the entry states its own version.
    if (!entry.version && !manifest.android_version && above_floor) {
        return no_update_info();
    }
    if (entry.application_id && *entry.application_id != APP_IDENTIFIER) {
        return no_update_info();
    }
    // Only plain releases are offered, not 1.3.0-beta.1 or 1.3.0+7. The core text used below is
    // therefore the complete version.
    if (!offered.pre_release.empty() || !offered.build.empty()) {
        return no_update_info();
    }
    // An equal version is no update, and an older one never leads to a downgrade.
    if (semver_precedence(offered, running) <= 0) {
        return no_update_info();
    }
    // The link is built here and the feed's must match it exactly, so the feed cannot send the
    // download elsewhere. For 1.3.0 on Linux it ends in "Lumaret_1.3.0_amd64.deb". A mismatch is
    // an error, because at this point the version would have been offered.
    std::string expected = "https://" + std::string(host) + std::string(FILES_PATH) + "Lumaret_" +
                           semver_core_text(offered) + std::string(profile.installer_suffix);
    if (entry.url != expected) {
        return fail(std::string(LINK_MISMATCH));
    }
    if (!is_sha256_text(entry.sha256)) {
        return fail(std::string(INVALID_SHA256));
    }
    UpdateInfo info = no_update_info();
    info.latest_version = semver_core_text(offered);
    info.has_update = true;
    // Notes of the entry win even when they are empty; the general ones are used only if it has
    // none.
    info.notes = entry.notes ? *entry.notes : notes_for_offered_version(manifest.notes, manifest, offered);
    info.download_url = expected;
    info.sha256 = ascii_lower(entry.sha256);
    return info;
}

// Compares what the caller was shown with the fresh offer. If the feed changed in between, the
// download is refused instead of installing something the user has not seen. The letter case of
// the digest does not matter, that of the URL does.
Status check_update_offer(const UpdateInfo& offer, std::string_view url, std::string_view sha256) {
    if (!offer.has_update || url != offer.download_url || sha256.size() != offer.sha256.size() ||
        !equals_ignoring_ascii_case(sha256, offer.sha256)) {
        return fail(std::string(OFFER_CHANGED));
    }
    return {};
}

std::string installer_launch_error(std::string_view text) {
    return "Failed to launch installer: " + std::string(text);
}

Status hand_off_to_package_installer(const std::filesystem::path& package) {
    // The type is passed as a C string, so the constant must end in a null character.
    GAppInfo* app = g_app_info_get_default_for_type(DEBIAN_PACKAGE_TYPE.data(), FALSE);
    if (app == nullptr) {
        return fail(std::string(NO_INSTALLER_APPLICATION));
    }
    GFile* file = g_file_new_for_path(package.c_str());
    GList* files = g_list_append(nullptr, file);
    GError* error = nullptr;
    // The installer runs on its own; GIO's launch does not leave it as a child to be waited for.
    gboolean launched = g_app_info_launch(app, files, nullptr, &error);
    // Frees only the list's own nodes. The GFile in it is a separate reference and is released on
    // the next line.
    g_list_free(files);
    g_object_unref(file);
    g_object_unref(app);
    if (!launched) {
        // Copied before g_clear_error frees the message.
        std::string text = error != nullptr && error->message != nullptr ? error->message : "launch failed";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    return {};
}

std::filesystem::path Updater::temp_root() const {
    if (!config_.temp_root.empty()) {
        return config_.temp_root;
    }
    // A TMPDIR that is set but empty counts as unset.
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? std::filesystem::path(tmpdir)
                                                : std::filesystem::path("/tmp");
}

Result<http::Client> Updater::build_update_client() const {
    auto client = http::Client::create(http::ClientOptions{config_.client_timeout, config_.ca_file});
    if (!client.ok()) {
        return fail("HTTP client error: " + client.message());
    }
    return client;
}

Result<UpdateInfo> Updater::fetch_update_manifest(http::Client& client) const {
    // A build without an update host, or for an architecture without packages, asks nobody.
    if (config_.host.empty() || !config_.profile->has_builds) {
        return no_update_info();
    }
    http::Request request;
    request.url = "https://" + config_.host + std::string(FEED_PATH);
    // Asks caches on the way to check with the server first, so that an outdated feed is not
    // served.
    request.headers.push_back({"Cache-Control", "no-cache", false});
    request.timeout = config_.feed_timeout;
    http::BufferedOutcome reply = client.fetch(request, MAX_MANIFEST_BYTES);
    const http::Outcome& outcome = reply.outcome;
    // A failure before the status comes first because there is no status to judge yet. The status
    // goes before a broken body, so a 404 whose body was cut off is still reported as HTTP 404.
    if (outcome.failure && outcome.failure->phase == http::Phase::BeforeStatus) {
        return fail("Update check failed: " + outcome.failure->text);
    }
    if (outcome.head.status != 200) {
        return fail("Update server returned HTTP " + std::to_string(outcome.head.status));
    }
    if (outcome.failure) {
        return fail("Failed to read update manifest: " + outcome.failure->text);
    }
    // Tested before parsing, so that a body cut at the limit is not reported as malformed JSON.
    if (outcome.over_limit) {
        return fail(std::string(MANIFEST_TOO_LARGE));
    }
    auto manifest = update_manifest_from_json(reply.body);
    if (!manifest.ok()) {
        return fail("Invalid update manifest: " + manifest.message());
    }
    return decide_update(*manifest, *config_.profile, config_.host);
}

Result<UpdateInfo> Updater::check() const {
    http::Client client = TRY(build_update_client());
    return fetch_update_manifest(client);
}

Result<std::string> Updater::download_and_install(std::string_view url,
                                                  std::string_view expected_sha256) const {
    http::Client client = TRY(build_update_client());
    // The digest that the file must match comes from this fresh answer over verified TLS, not from
    // the caller's copy of an earlier one.
    UpdateInfo offer = TRY(fetch_update_manifest(client));
    TRY(check_update_offer(offer, url, expected_sha256));

    http::Request request;
    request.url = offer.download_url;
    // From here on, each early return lets the destructor remove the file and its folder.
    PackageSink sink(temp_root(), config_.profile->saved_file_name);
    http::Outcome outcome = client.send(request, sink, MAX_INSTALLER_BYTES);
    if (outcome.failure) {
        switch (outcome.failure->phase) {
            case http::Phase::BeforeStatus:
                return fail("Download failed: " + outcome.failure->text);
            case http::Phase::Body:
                return fail("Failed to save update: " + outcome.failure->text);
            case http::Phase::Sink:
                // The sink's errors already say what went wrong, so no prefix is added.
                return fail(outcome.failure->text);
        }
    }
    if (sink.status() != 200) {
        return fail("Download returned HTTP " + std::to_string(outcome.head.status));
    }
    // An empty body with status 200 is not an installer either.
    if (sink.copied() < 1 || sink.copied() > MAX_INSTALLER_BYTES) {
        return fail(std::string(INVALID_INSTALLER_SIZE));
    }
    // Flushed and closed first, so that the read-back sees the finished file.
    TRY(sink.finish());
    ReadBack read_back = TRY(hash_file(sink.file()));
    // The length shows that the disk holds as much as was received; the digest shows that it is
    // the package the offer names.
    if (read_back.bytes != sink.copied() || !equals_ignoring_ascii_case(read_back.sha256, offer.sha256)) {
        return fail(std::string(SHA256_MISMATCH));
    }
    if (Status handed = config_.hand_off(sink.file()); !handed.ok()) {
        return fail(installer_launch_error(handed.message()));
    }
    // The installer may still be reading the package after this returns, so the folder stays. A
    // failed launch never gets here, and its download is removed.
    sink.keep();
    // A path can hold arbitrary bytes, while the returned text has to be valid UTF-8.
    return text::to_valid_utf8(sink.file().string());
}

UpdaterConfig command_updater_config() {
    UpdaterConfig config;
    config.host = LUMARET_UPDATE_HOST;
    auto& o = endpoint_override();
    std::lock_guard lock(o.mutex);
    // Host and certificate file are taken over together under the lock, so that a config never
    // pairs one override's host with another's file.
    if (o.host) {
        config.host = *o.host;
        config.ca_file = o.ca_file;
    }
    return config;
}

// Affects only configs made afterwards, since command_updater_config hands out copies.
void set_update_endpoint(std::string host, std::optional<std::filesystem::path> ca_file) {
    auto& o = endpoint_override();
    std::lock_guard lock(o.mutex);
    o.host = std::move(host);
    o.ca_file = std::move(ca_file);
}

}  // namespace lumaret::updater
