/*
 * Builds the addresses and headers of WebDAV requests, sends them and turns the replies into
 * results, named outcomes such as absent or too large, or error texts. A request gets its address
 * from webdav_file_url and its login from make_request. Listings and downloads then pass through
 * send_with_retry, while folder creation, uploads, deletions and the connection test are sent
 * once. Uploads make the parent folders first, encrypt when that is switched on, and carry a
 * precondition that turns a concurrent change into a 412. The connection holds the state shared
 * between calls: the client, the limits, the pause function and the optional set of known folders.
 */
#include "sync/webdav.h"

#include <thread>

#include "common/digest.h"
#include "common/encoding.h"
#include "common/text.h"
#include "sync/e2e.h"
#include "sync/shared.h"
#include "vault/paths.h"

namespace lumaret::sync {

using text::is_valid_utf8;
using text::trim;

namespace http = platform::http;

namespace {

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: the bytes C3 A9
// give "%C3%A9". A "/" is escaped too, which is why append_segments splits the path before calling
// this.
std::string percent_encode(std::string_view segment) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : segment) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
    }
    return out;
}

// Appends "/" and each non-empty "/"-separated segment of `path`, encoded.
void append_segments(std::string& url, std::string_view path) {
    // The "<=" lets an empty path or a trailing slash take one last turn, which adds nothing
    // because end equals start. "a//b/" therefore appends "/a/b".
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            url += '/';
            url += percent_encode(path.substr(start, end - start));
        }
        start = end + 1;
    }
}

// Trailing slashes go because append_segments puts a "/" before each segment; keeping one would
// double it.
std::string webdav_base(const VaultSyncConfig& config) {
    std::string_view base = trim(config.webdav_url);
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

// Both parts are trimmed here, as they are in check_webdav_credentials, so the check and the
// header agree on what counts as empty. With both empty the header is still added and encodes just
// ":".
void add_auth(http::Request& request, const VaultSyncConfig& config) {
    const std::string pair =
        std::string(trim(config.webdav_username)) + ":" + std::string(trim(config.webdav_password));
    request.headers.push_back({"Authorization", "Basic " + base64_encode(pair), true});
    request.headers.push_back({"accept-encoding", "identity", false});
}

http::Request make_request(std::string method, std::string url, const VaultSyncConfig& config) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    add_auth(request, config);
    return request;
}

bool is_server_busy(long status) {
    return status == 502 || status == 503 || status == 504;
}

// The wait before the one retry, or none when the server asked for too long a pause or said
// nothing readable.
std::optional<std::chrono::milliseconds> retry_wait(const http::ResponseHead& head) {
    const std::string* value = head.find("retry-after");
    // Without the header the wait is 350 ms. A readable value gives whole seconds: "0" retries at
    // once, "+2" waits 2000 ms, and "3" means no retry.
    if (value == nullptr) return std::chrono::milliseconds(350);
    std::string_view v = *value;
    for (unsigned char c : v) {
        // A space is below 0x21, so the date form of Retry-After, which contains spaces, ends here
        // and counts as unreadable.
        if (c < 0x21 || c > 0x7E) return std::nullopt;
    }
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    if (v.empty()) return std::nullopt;
    uint64_t seconds = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return std::nullopt;
        // The ceiling of 1000 keeps a long run of digits from overflowing. Once reached it holds
        // for further digits, so such a value stays above the two seconds accepted below.
        seconds = std::min<uint64_t>(seconds * 10 + static_cast<uint64_t>(c - '0'), 1000);
    }
    if (seconds > 2) return std::nullopt;
    return std::chrono::milliseconds(seconds * 1000);
}

// Keeps a reply in memory; can refuse a body whose declared length is already too large.
class BufferSink : public http::ResponseSink {
public:
    // Without a threshold a declared length is not looked at; with one, a length equal to it is
    // already refused.
    explicit BufferSink(std::optional<uint64_t> refuse_declared_from = std::nullopt)
        : refuse_from_(refuse_declared_from) {}
    Status begin(const http::ResponseHead& head) override {
        head_ = head;
        // The state is reset for each reply, so bytes from an earlier one cannot end up in front
        // of a later body.
        body_.clear();
        declared_too_large_ = false;
        // Only a 200 is refused by length. Another status must get through to the caller, which
        // reports it or, for a 404, treats it as absence.
        if (refuse_from_ && head.status == 200) {
            if (const std::string* length = head.find("content-length")) {
                uint64_t n = 0;
                bool digits = !length->empty();
                for (char c : trim(*length)) {
                    if (c < '0' || c > '9') {
                        digits = false;
                        break;
                    }
                    // With n at most UINT64_MAX / 20, the next n * 10 + 9 still fits in 64 bits.
                    // The clamped value stays far above the attachment threshold, so an absurdly
                    // long number is still refused.
                    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), UINT64_MAX / 20);
                }
                if (digits && n >= *refuse_from_) {
                    // Set before failing, so that webdav_get_file can tell this refusal from a
                    // broken transfer.
                    declared_too_large_ = true;
                    return fail("declared too large");
                }
            }
        }
        return {};
    }
    Status write(std::string_view bytes) override {
        // No limit is applied while appending; the bound is the max_body handed to the client, and
        // callers with a named limit compare the size again afterwards.
        body_.append(bytes);
        return {};
    }
    std::string& body() { return body_; }
    bool declared_too_large() const { return declared_too_large_; }

private:
    std::optional<uint64_t> refuse_from_;
    http::ResponseHead head_;
    std::string body_;
    bool declared_too_large_ = false;
};

std::string limit_text(uint64_t limit) {
    return "the body exceeds the limit of " + std::to_string(limit) + " bytes";
}

}  // namespace

// Either a user name or a password alone is enough to need the check.
Status check_webdav_credentials(const VaultSyncConfig& config) {
    if (trim(config.webdav_username).empty() && trim(config.webdav_password).empty()) return {};
    // No address sends nothing anywhere; the run's own guard names the missing address.
    if (trim(config.webdav_url).empty()) return {};
    return http::check_credentials_allowed(trim(config.webdav_url));
}

// The credential check comes before the client is created, so a refused configuration never gets a
// connection to send with.
Result<WebDavConnection> open_webdav_connection(const VaultSyncConfig& config, ProgressReporter& progress,
                                                WebDavLimits limits, Sleeper sleep,
                                                std::optional<std::filesystem::path> ca_file) {
    if (auto allowed = check_webdav_credentials(config); !allowed) return std::move(allowed).error();
    http::ClientOptions options;
    options.timeout = limits.request_timeout;
    options.ca_file = std::move(ca_file);
    auto client = http::Client::create(std::move(options));
    if (!client) return fail("HTTP client error: " + client.message());
    if (!sleep) sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
    // The reporter is held by reference and must outlive the connection.
    return WebDavConnection{progress, std::move(client).value(), limits, std::move(sleep)};
}

// The remote folder "Notes/" and the path "a b.md" add "/Notes/a%20b.md" to the base. An empty
// path gives the remote folder itself, without a trailing slash.
std::string webdav_file_url(const VaultSyncConfig& config, std::string_view path) {
    std::string url = webdav_base(config);
    append_segments(url, trim(config.webdav_remote_dir));
    append_segments(url, path);
    return url;
}

// Identifies the remote folder together with the user name. Password and passphrase are left out,
// so changing either keeps the same id, while another address, folder or user gives a new one.
std::string webdav_endpoint_id(const VaultSyncConfig& config) {
    std::string text = webdav_file_url(config, "");
    // The zero byte marks where the address ends. Without it, an address ending in "a" with user
    // "bc" would hash like one ending in "ab" with user "c". It must be appended as a character,
    // since a "\0" string literal would add nothing.
    text += '\0';
    text += trim(config.webdav_username);
    return sha256_hex(text);
}

// The tag a precondition carries. Tags are kept as the text between the quotes of a strong tag, and
// that text is taken as it is: read again as a header value, a kept "W/..." would pass for a weak
// tag. A text that still has its quotes is read as the header value it is.
namespace {
std::string strong_tag_text(std::string_view etag) {
    if (etag.starts_with('"')) return normalize_etag(etag);
    // Neither text names one particular version. The empty result makes add_write_precondition
    // refuse the write.
    if (etag.empty() || etag == "*") return {};
    // Control characters and spaces are rejected along with quotes, so the text can neither break
    // the header line nor end its quoted form early. Bytes from 0x80 up are kept.
    for (unsigned char c : etag) {
        if (c < 0x21 || c == '"' || c == 0x7F) return {};
    }
    return std::string(etag);
}
}  // namespace

// No tag and an empty tag mean different things: nullopt asks to create only, while an empty
// string is a version that cannot be named and fails. On failure the request is left unchanged.
Status add_write_precondition(http::Request& request, const std::optional<std::string>& etag) {
    if (!etag) {
        request.headers.push_back({"If-None-Match", "*", false});
        return {};
    }
    const std::string strong = strong_tag_text(*etag);
    if (strong.empty()) return fail(std::string(NO_STRONG_ETAG));
    request.headers.push_back({"If-Match", "\"" + strong + "\"", false});
    return {};
}

http::Outcome send_with_retry(WebDavConnection& connection, const http::Request& request,
                              http::ResponseSink& sink, uint64_t max_body) {
    // The copy is made first, since the sink and the request may not survive a resend otherwise.
    const http::Request copy = request;
    // Stands between the client and the caller's sink and decides at the reply's head. A busy
    // reply that will be retried is swallowed whole, so the caller's sink sees only the reply that
    // counts.
    class Peek : public http::ResponseSink {
    public:
        explicit Peek(http::ResponseSink& inner) : inner_(inner) {}
        Status begin(const http::ResponseHead& head) override {
            // A busy status whose Retry-After is too long or unreadable is not held back: it
            // reaches the caller's sink and becomes the final answer.
            busy = is_server_busy(head.status) && retry_wait(head).has_value();
            return busy ? Status{} : inner_.begin(head);
        }
        Status write(std::string_view bytes) override { return busy ? Status{} : inner_.write(bytes); }
        bool busy = false;

    private:
        http::ResponseSink& inner_;
    } peek(sink);
    http::Outcome first = connection.client.send(request, peek, max_body);
    // Without such a busy reply the first outcome is final, whether it succeeded or failed.
    if (!peek.busy) return first;
    // The reply that asks to come back is dropped; its body is at most a short text.
    const auto wait = retry_wait(first.head).value_or(std::chrono::milliseconds(0));
    connection.progress.finish(true);
    connection.sleep(wait);
    connection.progress.finish(false);
    // The second attempt writes straight to the caller's sink, without Peek, so another 503 is
    // returned as it is and there is no third attempt.
    return connection.client.send(copy, sink, max_body);
}

// Fetches one file and decrypts it when its content says it is encrypted. Absence and excessive
// attachment size are results the caller can act on; other failures are errors. The checks run in
// order of what is known: refusal by length, no status, status, incomplete body, size, then
// content.
Result<FetchResult> webdav_get_file(WebDavConnection& connection, const VaultSyncConfig& config,
                                    std::string_view path) {
    const bool attachment = is_attachment_path(path);
    http::Request request = make_request("GET", webdav_file_url(config, path), config);
    if (attachment) request.timeout = connection.limits.attachment_timeout;
    const bool tombstones = path == REMOTE_TOMBSTONES_NAME;
    if (tombstones) {
        // The deletion log is rewritten against the tag it was read with, so an old copy from a
        // cache would bring an outdated tag and make that write fail.
        request.headers.push_back({"Cache-Control", "no-cache, no-store", false});
        request.headers.push_back({"Pragma", "no-cache", false});
    }
    const uint64_t limit = attachment   ? ATTACHMENT_PAYLOAD_CAP_BYTES
                           : tombstones ? connection.limits.tombstones_body
                                        : connection.limits.file_body;
    // The threshold is one above the cap: a declared 67108916 bytes is accepted and 67108917 is
    // refused before the body is read.
    BufferSink sink(attachment ? std::optional<uint64_t>(ATTACHMENT_PAYLOAD_CAP_BYTES + 1) : std::nullopt);

    http::Outcome outcome = send_with_retry(connection, request, sink, limit);
    // Asked before the outcome is examined, because the sink's own refusal would otherwise be
    // reported as a failed read.
    if (sink.declared_too_large()) return FetchResult{FetchResult::Kind::TooLarge, {}};
    const std::string shown(path);
    // Only a failure without a status stops here. If the body broke off later, the status still
    // decides first, so a 404 with a damaged body counts as absent.
    if (!outcome.ok() && outcome.failure->phase == http::Phase::BeforeStatus) {
        return fail("GET " + shown + " failed: " + outcome.failure->text);
    }
    const long status = outcome.head.status;
    if (status == 404) return FetchResult{FetchResult::Kind::Absent, {}};
    if (status != 200) return fail("GET " + shown + " returned HTTP " + std::to_string(status));
    if (!outcome.ok()) return fail("Read bytes " + shown + " failed: " + outcome.failure->text);
    if (sink.body().size() > limit) {
        if (attachment) return FetchResult{FetchResult::Kind::TooLarge, {}};
        return fail("Read bytes " + shown + " failed: " + limit_text(limit));
    }
    const auto tag = read_response_etag(outcome.head.find("etag"));
    FetchResult result{FetchResult::Kind::Found, {}};
    result.file.etag = tag.etag;
    result.file.bare_etag = tag.bare;
    std::string& body = sink.body();
    // The eight-byte prefix decides, not the setting. A plain file is accepted even with
    // encryption on and is returned with encrypted left false.
    if (body.size() >= 8 && std::string_view(body).substr(0, 8) == "LUMARET1") {
        // Passing the encrypted bytes on would put them into the vault as if they were the file's
        // content.
        if (!config.e2e_enabled) return fail(std::string(ENCRYPTED_WITHOUT_E2E));
        auto plain = decrypt_e2e_payload(body, config.e2e_passphrase);
        if (!plain) return std::move(plain).error();
        result.file.bytes = std::move(plain).value();
        result.file.encrypted = true;
        return result;
    }
    // The limit used above leaves room for encryption, so an attachment stored in plain form is
    // held to the plaintext cap here.
    if (attachment && body.size() > ATTACHMENT_CAP_BYTES) return FetchResult{FetchResult::Kind::TooLarge, {}};
    result.file.bytes = std::move(body);
    return result;
}

namespace {

// Sends once and keeps at most a short reply body, which these operations never read.
http::Outcome send_once(WebDavConnection& connection, const http::Request& request) {
    BufferSink sink;
    return connection.client.send(request, sink, 64 * 1024);
}

// True only when no status arrived. A reply that breaks off after its status is still judged by
// that status, so a PUT answered with 201 counts as stored.
bool transport_failed(const http::Outcome& outcome) {
    return !outcome.ok() && outcome.failure->phase == http::Phase::BeforeStatus;
}

}  // namespace

// Stores one file under a precondition. The body is taken as plaintext and encrypted here, so
// callers must not encrypt it themselves. A failed precondition is a result rather than an error,
// which lets webdav_upload_file look at what the server holds.
Result<PutOutcome> webdav_put_file(WebDavConnection& connection, const VaultSyncConfig& config,
                                   std::string_view path, std::string body,
                                   const std::optional<std::string>& etag, bool tombstones_mode) {
    const std::string shown(path);
    // A path without a slash sends no MKCOL, so for a top-level file the remote folder must
    // already exist.
    if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) {
        if (auto made = webdav_make_dirs(connection, config, path.substr(0, slash)); !made) {
            return std::move(made).error();
        }
    }
    if (config.e2e_enabled) {
        auto sealed = encrypt_e2e_payload(body, config.e2e_passphrase);
        if (!sealed) return std::move(sealed).error();
        body = std::move(sealed).value();
    }
    http::Request request = make_request("PUT", webdav_file_url(config, path), config);
    if (tombstones_mode) {
        // This mode only replaces a log that was read before. Creating the first one needs the
        // ordinary mode without a tag, which sends "If-None-Match: *".
        if (!etag) return fail("Missing WebDAV deletion log ETag");
        // The unquoted tag is confined to the deletion log; other paths go through
        // add_write_precondition, which always quotes.
        if (path != REMOTE_TOMBSTONES_NAME || !is_bare_token(*etag))
            return fail("Invalid WebDAV deletion log ETag");
        // Some servers compare the header text with the bare token they sent; it goes back as it came.
        request.headers.push_back({"If-Match", *etag, false});
    } else if (auto guarded = add_write_precondition(request, etag); !guarded) {
        return std::move(guarded).error();
    }
    if (is_attachment_path(path)) request.timeout = connection.limits.attachment_timeout;
    request.headers.push_back({"Content-Type", "application/octet-stream", false});
    request.body = std::move(body);
    // Not retried when the server is busy: if the first attempt had been stored after all, a
    // second would fail its own precondition.
    const http::Outcome outcome = send_once(connection, request);
    if (transport_failed(outcome)) return fail("PUT " + shown + " failed: " + outcome.failure->text);
    const long status = outcome.head.status;
    if (status == 412) return PutOutcome{true, {}};
    if (status >= 200 && status <= 299)
        return PutOutcome{false, read_response_etag(outcome.head.find("etag")).etag};
    return fail("PUT " + shown + " returned HTTP " + std::to_string(status));
}

Result<std::string> webdav_upload_file(WebDavConnection& connection, const VaultSyncConfig& config,
                                       std::string_view path, std::string body,
                                       const std::optional<std::string>& etag) {
    // Taken before the body is moved away, and over the plaintext, because webdav_get_file returns
    // decrypted bytes to compare with.
    const std::string sent_digest = sha256_hex(body);
    auto put = webdav_put_file(connection, config, path, std::move(body), etag, false);
    if (!put) return std::move(put).error();
    if (!put->precondition_failed) return std::move(put->etag);
    // The HTTP client sends a request once more when a kept-alive connection dies before any answer
    // came. When the first attempt was stored, the resend meets our own write and fails its
    // precondition; the server then holds exactly what we sent, which is no conflict. Anything else
    // there is another writer's, and stays the error it is.
    auto held = webdav_get_file(connection, config, path);
    // Equal content is not enough: the stored form must also match the current setting. The same
    // text lying there in plain form while encryption is on was not written by this call. A failed
    // fetch also ends in the 412 error.
    if (held && held->kind == FetchResult::Kind::Found && sha256_hex(held->file.bytes) == sent_digest &&
        held->file.encrypted == config.e2e_enabled) {
        return std::move(held->file.etag);
    }
    return fail("PUT " + std::string(path) + " returned HTTP 412");
}

// Creates the missing levels one by one, outermost first, because MKCOL does not create parents.
// Remote folder "x/y" and folder "a/b" give four addresses below the base: /x, /x/y, /x/y/a and
// /x/y/a/b.
Status webdav_make_dirs(WebDavConnection& connection, const VaultSyncConfig& config,
                        std::string_view folder) {
    std::vector<std::string> urls;
    std::string url = webdav_base(config);
    std::string_view remote = trim(config.webdav_remote_dir);
    // Each level of the remote folder, outermost first, then each level of the folder path.
    size_t start = 0;
    while (start <= remote.size()) {
        size_t end = remote.find('/', start);
        if (end == std::string_view::npos) end = remote.size();
        if (end > start) {
            // The address grows with each turn, so each push stores the full path down to that
            // level.
            append_segments(url, remote.substr(start, end - start));
            urls.push_back(url);
        }
        start = end + 1;
    }
    start = 0;
    while (start <= folder.size()) {
        size_t end = folder.find('/', start);
        if (end == std::string_view::npos) end = folder.size();
        // The prefix is taken from the start of the folder up to this slash, giving "a" and then
        // "a/b".
        if (end > start) urls.push_back(webdav_file_url(config, folder.substr(0, end)));
        start = end + 1;
    }
    for (const auto& level : urls) {
        if (connection.known_folders && connection.known_folders->contains(level)) continue;
        const http::Outcome outcome = send_once(connection, make_request("MKCOL", level, config));
        if (transport_failed(outcome)) return fail("MKCOL failed: " + outcome.failure->text);
        const long status = outcome.head.status;
        // An existing folder answers 405 (or 301 on some servers); 409 leaves the PUT to report.
        if (status == 200 || status == 201 || status == 204 || status == 301 || status == 405) {
            // Only answers that show the folder exists are remembered. A level that answered 409
            // is asked for again at the next call.
            if (connection.known_folders) connection.known_folders->insert(level);
            continue;
        }
        if (status == 409) continue;
        return fail("MKCOL " + http::without_user_info(level) + " returned HTTP " + std::to_string(status));
    }
    return {};
}

// A tag is always passed on, so the create-only form cannot occur here, and an empty tag fails
// before anything is sent. A 412 is an error, unlike in webdav_put_file.
Status webdav_delete_file(WebDavConnection& connection, const VaultSyncConfig& config, std::string_view path,
                          std::string_view etag) {
    http::Request request = make_request("DELETE", webdav_file_url(config, path), config);
    if (auto guarded = add_write_precondition(request, std::string(etag)); !guarded) return guarded;
    const http::Outcome outcome = send_once(connection, request);
    const std::string shown(path);
    if (transport_failed(outcome)) return fail("DELETE " + shown + " failed: " + outcome.failure->text);
    const long status = outcome.head.status;
    // A file that is already gone is what the deletion wanted, so 404 counts as success.
    if ((status >= 200 && status <= 299) || status == 404) return {};
    return fail("DELETE " + shown + " returned HTTP " + std::to_string(status));
}

// Asks for the configured address itself, not for the remote folder below it, so success says
// nothing about whether that folder exists.
Result<std::string> check_webdav_connection(const VaultSyncConfig& config,
                                            std::optional<std::filesystem::path> ca_file) {
    if (config.e2e_enabled && trim(config.e2e_passphrase).empty())
        return fail("E2E passphrase cannot be empty");
    const std::string url(trim(config.webdav_url));
    if (url.empty()) return fail("WebDAV URL is empty");
    // Declared before the connection, which keeps a reference to it.
    ProgressReporter quiet;
    auto connection = open_webdav_connection(config, quiet, {}, {}, std::move(ca_file));
    if (!connection) return std::move(connection).error();
    http::Request request = make_request("PROPFIND", url, config);
    request.headers.push_back({"Depth", "0", false});
    const http::Outcome outcome = send_once(*connection, request);
    if (transport_failed(outcome)) return fail("Connection error: " + outcome.failure->text);
    const std::string status = std::to_string(outcome.head.status);
    if (outcome.head.status >= 200 && outcome.head.status <= 299) return "WebDAV OK (HTTP " + status + ")";
    if (outcome.head.status == 401 || outcome.head.status == 403) {
        return fail("Auth failed (HTTP " + status + ") \xE2\x80\x94 check username & app password");
    }
    return fail("WebDAV returned HTTP " + status);
}

namespace {
constexpr std::string_view PROPFIND_BODY =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/>"
    "<d:getlastmodified/><d:resourcetype/></d:prop></d:propfind>";
}  // namespace

// Lists the direct members of one folder; list_tree_level does the descending.
Result<std::vector<RemoteEntry>> webdav_list_dir(WebDavConnection& connection, const VaultSyncConfig& config,
                                                 std::string_view folder) {
    // The request names the collection with its trailing slash, and the base handed to the parser
    // is derived from this same address.
    std::string url = webdav_file_url(config, folder);
    if (url.empty() || url.back() != '/') url += '/';
    const std::string base = decode_href_path(url);
    http::Request request = make_request("PROPFIND", url, config);
    request.headers.push_back({"Depth", "1", false});
    request.headers.push_back({"Content-Type", "application/xml; charset=utf-8", false});
    request.body = std::string(PROPFIND_BODY);
    BufferSink sink;
    const uint64_t limit = connection.limits.propfind_body;
    const http::Outcome outcome = send_with_retry(connection, request, sink, limit);
    if (transport_failed(outcome)) return fail("PROPFIND failed: " + outcome.failure->text);
    const long status = outcome.head.status;
    if (status < 200 || status > 299) return fail("WebDAV HTTP " + std::to_string(status));
    // A partial listing must not be used: files missing from it would look as if they had been
    // deleted on the server.
    if (!outcome.ok()) return fail("Failed to read PROPFIND XML: " + outcome.failure->text);
    if (sink.body().size() > limit) return fail("Failed to read PROPFIND XML: " + limit_text(limit));
    if (!is_valid_utf8(sink.body())) return fail("Invalid WebDAV listing: the listing is not valid UTF-8");
    return parse_propfind_listing(sink.body(), base);
}

namespace {

// Walks one folder and, depth first, the folders below it. `depth` counts the levels above `folder`.
Status list_tree_level(WebDavConnection& connection, const VaultSyncConfig& config, std::string_view folder,
                       size_t depth, std::map<std::string, RemoteEntry>& files,
                       std::set<std::string>& folders, std::set<std::string>& foreign) {
    // A server that answers every folder with a fresh subfolder would otherwise keep the run listing
    // forever; no vault nests folders this deep.
    if (depth > MAX_REMOTE_FOLDER_DEPTH) {
        return fail(std::string(LISTING_TOO_DEEP) + std::to_string(MAX_REMOTE_FOLDER_DEPTH) +
                    " folders: " + std::string(folder));
    }
    auto entries = webdav_list_dir(connection, config, folder);
    if (!entries) return std::move(entries).error();
    for (auto& entry : *entries) {
        std::string_view bare = entry.path;
        while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
        // Keeps the last segment only: "x/y/" has become "x/y" and gives "y". Without a slash,
        // rfind returns npos, and adding 1 wraps to 0, which keeps the whole text.
        const std::string name(bare.substr(bare.rfind('/') + 1));
        const std::string relative = folder.empty() ? name : std::string(folder) + "/" + name;
        // Hidden names are neither listed as files nor descended into, and that includes the
        // deletion log. The folders above them are marked as holding something this
        // synchronisation does not handle.
        if (name.starts_with('.')) {
            for (auto& ancestor : path_ancestors(relative)) foreign.insert(std::move(ancestor));
            continue;
        }
        if (entry.is_collection) {
            // A folder already in the set is not walked again, so a repeated entry costs no second
            // listing. A caller that fills the set beforehand would keep those folders from being
            // walked.
            if (!folders.insert(relative).second) continue;
            if (auto walked =
                    list_tree_level(connection, config, relative, depth + 1, files, folders, foreign);
                !walked) {
                return walked;
            }
            continue;
        }
        if (vault::is_known_vault_file(relative, config.sync_attachments)) {
            // The key is the path relative to the remote folder, while the entry keeps the path
            // the listing gave. If a name appears twice, the later entry replaces the earlier one.
            files[relative] = std::move(entry);
        } else {
            for (auto& ancestor : path_ancestors(relative)) foreign.insert(std::move(ancestor));
        }
    }
    return {};
}

}  // namespace

// Adds to the three collections without clearing them. After an error they hold whatever was
// gathered until then and must not be taken for the whole tree.
Status list_remote_tree(WebDavConnection& connection, const VaultSyncConfig& config, std::string_view folder,
                        std::map<std::string, RemoteEntry>& files, std::set<std::string>& folders,
                        std::set<std::string>& foreign) {
    size_t depth = 0;
    // The starting depth is worked out from the path, so the limit counts from the remote folder
    // wherever the walk begins: "" gives 0, "a" gives 1 and "a/b" gives 2. A folder at depth 128
    // is still listed, one at 129 fails.
    for (char c : folder) depth += c == '/' ? 1 : 0;
    if (!folder.empty()) ++depth;
    return list_tree_level(connection, config, folder, depth, files, folders, foreign);
}

}  // namespace lumaret::sync
