/*
 * Sends HTTP requests through libcurl and passes each reply to a sink as it arrives. Both
 * callbacks share one Transfer: the header callback collects the head and begins the sink after
 * the final header block, then the body callback writes to the sink up to the size limit. A
 * callback stops libcurl by returning 0 and leaves the reason in the Transfer, which is examined
 * before libcurl's own result. A client reuses one handle and one error buffer, so its sends must
 * not overlap. The proxy and credential rules judge the host as libcurl's parser reads it.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <mutex>

#include "common/ascii.h"

namespace lumaret::platform::http {
namespace {

constexpr const char* ALLOWED_PROTOCOLS = "http,https";
constexpr const char* USER_AGENT = "Lumaret";

void global_init_once() {
    // libcurl's global set-up is not thread-safe on its own; every client passes through here first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a libcurl address handle. Allocation can fail and leave it null, which parse_into checks
// before use.
struct UrlHandle {
    CURLU* handle = curl_url();
    ~UrlHandle() { curl_url_cleanup(handle); }
    UrlHandle() = default;
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
};

std::string url_error_text(CURLUcode code) {
    return curl_url_strerror(code);
}

// Reads one part of a parsed address; a part that is not there is the empty text.
std::string url_part(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) {
        return {};
    }
    // The text is copied because the original belongs to libcurl and has to go back through
    // curl_free.
    std::string text(value);
    curl_free(value);
    return text;
}

Status parse_into(UrlHandle& url, std::string_view text) {
    if (url.handle == nullptr) {
        return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    std::string owned(text);
    // Unknown schemes are accepted by the parser so that the protocol rule of the transfer, not the
    // parser, reports them; the transfer then refuses everything but http and https.
    CURLUcode code = curl_url_set(url.handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) {
        return fail(url_error_text(code));
    }
    return {};
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    bool add(const std::string& line) {
        // A failed append returns null and leaves the old list as it was, so the member keeps it
        // for the destructor to free.
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) {
            return false;
        }
        list = next;
        return true;
    }
};

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return equals_ignoring_ascii_case(h.name, name); });
}

// Everything one transfer needs in libcurl's callbacks.
struct Transfer {
    ResponseSink* sink = nullptr;
    uint64_t max_body = 0;
    ResponseHead head;
    bool head_done = false;
    uint64_t delivered = 0;
    bool over_limit = false;
    std::optional<std::string> sink_error;

    bool finish_head() {
        // Set before begin is called, so a sink that refuses the head is not begun a second time.
        head_done = true;
        Status begun = sink->begin(head);
        if (!begun.ok()) {
            sink_error = begun.message();
            return false;
        }
        return true;
    }
};

long status_of_line(std::string_view line) {
    // "HTTP/1.1 200 OK": the number after the first space.
    size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return 0;
    }
    long status = 0;
    const char* begin = line.data() + space + 1;
    // Parsing stops at the first character that is not a digit, so "200 OK" gives 200. Without a
    // number the status stays 0, which on_header does not accept as a final reply.
    std::from_chars(begin, line.data() + line.size(), status);
    return status;
}

// libcurl calls this once per header line, including the status line and the blank line that ends
// a block. Returning anything but the byte count aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // A new reply begins: an interim 1xx reply's headers are forgotten.
        t->head = ResponseHead{};
        t->head.status = status_of_line(line);
        return n;
    }
    if (line.empty()) {
        // The blank line after an interim 103 is passed over because its status is below 200. The
        // head_done test keeps a blank line after trailers from beginning the sink again; such
        // trailers still join the head that send returns, though begin has already run.
        if (t->head.status >= 200 && !t->head_done && !t->finish_head()) {
            return 0;
        }
        return n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return n;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    t->head.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value), false});
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (!t->head_done && !t->finish_head()) {
        return 0;
    }
    // With a limit of 10 and two chunks of 8, the room is 11 and 8 bytes are taken, then the room
    // is 3 and 3 are taken, which makes 11 and stops the transfer. A body of exactly 10 passes.
    // The sink has by then received the one byte past the limit.
    uint64_t room = t->max_body + 1 - t->delivered;
    size_t take = static_cast<size_t>(std::min<uint64_t>(room, n));
    if (take > 0) {
        Status written = t->sink->write(std::string_view(data, take));
        if (!written.ok()) {
            t->sink_error = written.message();
            return 0;
        }
        t->delivered += take;
    }
    if (t->delivered > t->max_body) {
        // One byte past the limit proves the body too large; nothing more is read.
        t->over_limit = true;
        return 0;
    }
    return n;
}

class StringSink : public ResponseSink {
public:
    explicit StringSink(std::string& out) : out_(out) {}
    Status begin(const ResponseHead&) override { return {}; }
    Status write(std::string_view bytes) override {
        out_.append(bytes);
        return {};
    }

private:
    std::string& out_;
};

}  // namespace

// Gives the first match when a name is repeated. The pointer leads into the headers, so it is
// valid only while they are unchanged.
const std::string* ResponseHead::find(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ignoring_ascii_case(h.name, name)) {
            return &h.value;
        }
    }
    return nullptr;
}

struct Client::State {
    ClientOptions options;
    CURL* easy = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
    ~State() {
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
    }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(ClientOptions options) {
    global_init_once();
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    state->easy = curl_easy_init();
    if (state->easy == nullptr) {
        return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    }
    return Client(std::move(state));
}

Outcome Client::send(const Request& request, ResponseSink& sink, uint64_t max_body) {
    Outcome outcome;
    auto before_status = [&](std::string text) {
        outcome.failure = Failure{Phase::BeforeStatus, std::move(text)};
        return outcome;
    };

    // The address is parsed once, and that very parse is what libcurl connects to: the host that the
    // proxy rule (and a caller's credential rule) judged is the host that is reached.
    UrlHandle url;
    if (Status parsed = parse_into(url, request.url); !parsed.ok()) {
        return before_status(parsed.message());
    }
    bool loopback = is_loopback_host(url_part(url.handle, CURLUPART_HOST));

    CURL* easy = state_->easy;
    // The reset drops the options of the previous request but keeps open connections for reuse.
    curl_easy_reset(easy);
    state_->error_buffer[0] = '\0';
    Transfer transfer;
    transfer.sink = &sink;
    transfer.max_body = max_body;

    HeaderList headers;
    bool headers_ok = true;
    for (const auto& h : request.headers) {
        // In libcurl's list "Name;" sends a header with an empty value, while "Name:" removes the
        // header. An empty value therefore needs the semicolon, and the lines below use the bare
        // colon to suppress libcurl's own headers.
        headers_ok = headers_ok && headers.add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    // POST and PUT count as having a body even when it is empty, so a length of 0 is still
    // announced.
    bool with_body = !request.body.empty() || request.method == "POST" || request.method == "PUT";
    // libcurl would otherwise wait for "100 Continue" before a large body, and label a body as a
    // form when the caller gave no type.
    headers_ok = headers_ok && headers.add("Expect:");
    if (with_body && !has_header(request.headers, "Content-Type")) {
        headers_ok = headers_ok && headers.add("Content-Type:");
    }
    if (!headers_ok) {
        return before_status(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }

    // The request's own time limit wins over the client's. It covers the whole transfer, body
    // included.
    auto timeout = request.timeout.value_or(state_->options.timeout);
    curl_easy_setopt(easy, CURLOPT_CURLU, url.handle);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    // A redirect comes back as an ordinary reply, so the request's headers are not carried on to a
    // host the caller has not judged.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, ALLOWED_PROTOCOLS);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (state_->options.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, state_->options.ca_file->c_str());
        // Clearing the folder keeps libcurl's default certificate folder from being consulted
        // beside the chosen file.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (loopback) {
        // An empty proxy text overrides the environment's proxies for this transfer.
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }
    // Otherwise a proxy's reply to CONNECT would reach on_header, and its 200 would begin the sink
    // with the wrong head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state_->error_buffer);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    if (request.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (with_body) {
            // The explicit size lets the body contain zero bytes. libcurl keeps only the pointer
            // set next, so the request's body must stay alive until the transfer ends.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.method != "POST") {
            // Setting the post fields makes the request a POST; this replaces just the method
            // word, as for a PUT with a body or a DELETE without one.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
    }

    CURLcode code = curl_easy_perform(easy);
    // The handle keeps the connection for the operation's next request, but no pointer into this
    // call's data.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_CURLU, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);

    if (code == CURLE_OK && !transfer.head_done) {
        // A reply without headers at all still has its status.
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.head.status = status;
        transfer.finish_head();
    }
    outcome.head = std::move(transfer.head);
    outcome.body_bytes = transfer.delivered;
    outcome.over_limit = transfer.over_limit;
    // A stop by a callback also makes libcurl report an error, so the limit and the sink's own
    // error are examined first. Going over the limit sets no failure, so callers have to test
    // over_limit separately.
    if (transfer.over_limit) {
        return outcome;
    }
    if (transfer.sink_error) {
        outcome.failure = Failure{Phase::Sink, std::move(*transfer.sink_error)};
        return outcome;
    }
    if (code != CURLE_OK) {
        std::string text = state_->error_buffer[0] != '\0' ? std::string(state_->error_buffer)
                                                           : std::string(curl_easy_strerror(code));
        // A connection lost after only an interim reply still counts as BeforeStatus, since
        // head_done is set by the final header block or the first body bytes.
        outcome.failure = Failure{transfer.head_done ? Phase::Body : Phase::BeforeStatus, std::move(text)};
    }
    return outcome;
}

// The body keeps whatever arrived before a failure, and max_body + 1 bytes when the limit was
// passed, so the outcome must be checked before the body is used.
BufferedOutcome Client::fetch(const Request& request, uint64_t max_body) {
    BufferedOutcome result;
    StringSink sink(result.body);
    result.outcome = send(request, sink, max_body);
    return result;
}

Result<UrlParts> parse_url(std::string_view url) {
    global_init_once();
    UrlHandle handle;
    TRY(parse_into(handle, url));
    UrlParts parts;
    // Lower case matters because check_credentials_allowed compares the scheme with "https"
    // exactly. An address without a scheme has already failed in the parser.
    parts.scheme = ascii_lower(url_part(handle.handle, CURLUPART_SCHEME));
    parts.host = url_part(handle.handle, CURLUPART_HOST);
    parts.has_user_info = !url_part(handle.handle, CURLUPART_USER).empty() ||
                          !url_part(handle.handle, CURLUPART_PASSWORD).empty();
    return parts;
}

// A yes makes send bypass proxies and allows credentials over plain http, so the whole text has to
// match. The IPv6 form carries brackets because libcurl returns the host with them.
bool is_loopback_host(std::string_view host) {
    if (equals_ignoring_ascii_case(host, "localhost") || host == "[::1]") {
        return true;
    }
    // Four decimal parts, the first 127: libcurl's parser has already normalised other IPv4 forms.
    int parts[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= host.size() || host[pos] != '.') {
                return false;
            }
            ++pos;
        }
        size_t start = pos;
        // At most three digits are taken: 1270 stops after 127, and the 0 left over is not the dot
        // expected next, so the host is refused. Three digits can still reach 999, hence the test
        // against 255.
        while (pos < host.size() && host[pos] >= '0' && host[pos] <= '9' && pos - start < 3) {
            ++pos;
        }
        if (pos == start) {
            return false;
        }
        int value = 0;
        std::from_chars(host.data() + start, host.data() + pos, value);
        if (value > 255) {
            return false;
        }
        parts[i] = value;
    }
    // Requiring the end of the text refuses a name that merely begins with a loopback address.
    return pos == host.size() && parts[0] == 127;
}

Status check_credentials_allowed(std::string_view url) {
    // An address that cannot be parsed is refused with the same text as plain http to another
    // host.
    auto parts = parse_url(url);
    if (parts.ok() && (parts->scheme == "https" || is_loopback_host(parts->host))) {
        return {};
    }
    return fail(std::string(CREDENTIALS_NEED_HTTPS));
}

std::string without_user_info(std::string_view url) {
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        return std::string(url);
    }
    size_t authority = scheme_end + 3;
    // The search for the user part ends here, so an @ in the path, query or fragment is left
    // alone.
    size_t authority_end = url.find_first_of("/?#", authority);
    if (authority_end == std::string_view::npos) {
        authority_end = url.size();
    }
    // The last @ counts, because a password may hold one itself. With a:b@c/d@e after the scheme,
    // the authority is a:b@c, the @ is at index 3, and c/d@e remains.
    size_t at = url.substr(authority, authority_end - authority).rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

}  // namespace lumaret::platform::http
