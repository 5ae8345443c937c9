#include "sync/propfind.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <optional>

#include "common/text.h"
#include "sync/etag.h"

namespace lumaret::sync {

using text::is_valid_utf8;
using text::trim;

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The local part of a written element name, lower-cased: the namespace is not compared, since
// servers write DAV: under any prefix or none.
std::string local_name(const xmlChar* name) {
    std::string_view s(reinterpret_cast<const char*>(name));
    const size_t colon = s.rfind(':');
    if (colon != std::string_view::npos) s.remove_prefix(colon + 1);
    return ascii_lower(s);
}

// A name that a system call would cut short or a terminal would show differently is no name the
// synchronisation can write back faithfully.
bool has_control_character(std::string_view name) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

struct Response {
    std::string href;
    std::string etag;
    bool ok = false;
    bool missing = false;
    bool collection = false;
    // The text of the open "status" element; read when it closes, since the reader may hand over
    // one text in several pieces.
    std::string status;
};

struct Listing {
    std::string base;
    std::vector<std::string> stack;
    bool root_closed = false;
    bool self_seen = false;
    std::optional<Response> response;
    std::vector<RemoteEntry> entries;
    // The first fault; parsing stops at it.
    std::optional<std::string> error;
    xmlParserCtxtPtr context = nullptr;

    void refuse(std::string text) {
        if (error) return;
        error = std::move(text);
        xmlStopParser(context);
    }
    void invalid() { refuse(std::string(INVALID_LISTING)); }
    bool stopped() const { return error.has_value(); }

    bool inside_propstat() const {
        for (const auto& name : stack) {
            if (name == "propstat") return true;
        }
        return false;
    }

    void open(std::string name) {
        if (stack.empty()) {
            if (name != "multistatus" || root_closed) return invalid();
        }
        if (name == "response") {
            if (stack.size() != 1 || response) return invalid();
            response.emplace();
        } else if (name == "collection" && response) {
            response->collection = true;
        }
        stack.push_back(std::move(name));
    }

    void text(std::string_view chunk) {
        if (!response || stack.empty()) return;
        const std::string& top = stack.back();
        if (top == "href") {
            if (stack.size() == 3) response->href.append(chunk);
        } else if (top == "getetag") {
            response->etag.append(chunk);
        } else if (top == "status") {
            response->status.append(chunk);
        }
    }

    // "HTTP/1.1 200 OK": the second piece is the code.
    void status(std::string_view line) {
        size_t i = 0;
        auto skip_space = [&] {
            while (i < line.size() &&
                   (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
                ++i;
        };
        skip_space();
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        skip_space();
        size_t end = i;
        while (end < line.size() &&
               !(line[end] == ' ' || line[end] == '\t' || line[end] == '\r' || line[end] == '\n')) {
            ++end;
        }
        std::string_view code = line.substr(i, end - i);
        if (!code.empty() && code.front() == '+') code.remove_prefix(1);
        if (code.empty() || code.size() > 5) return invalid();
        uint32_t value = 0;
        for (char c : code) {
            if (c < '0' || c > '9') return invalid();
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        if (value > 65535) return invalid();
        if (value >= 200 && value <= 299) {
            response->ok = true;
        } else if (value == 404 && inside_propstat()) {
            response->missing = true;
        } else {
            refuse("WebDAV listing reports HTTP " + std::to_string(value));
        }
    }

    void close() {
        if (stack.empty()) return invalid();
        const std::string name = std::move(stack.back());
        stack.pop_back();
        if (name == "error") return invalid();
        if (name == "multistatus" && stack.empty()) root_closed = true;
        if (name == "status" && response) {
            const std::string line = std::move(response->status);
            response->status.clear();
            return status(line);
        }
        if (name != "response") return;
        if (!response) return invalid();
        Response done = std::move(*response);
        response.reset();
        if (done.href.empty() || (done.missing && !done.ok)) return invalid();
        std::string path = decode_href_path(done.href);
        const std::string bare = strip_trailing_slashes(path);
        if (bare == base) {
            self_seen = true;
            return;
        }
        if (bare.size() <= base.size() + 1 || bare.compare(0, base.size(), base) != 0 ||
            bare[base.size()] != '/') {
            return invalid();
        }
        const std::string_view child = std::string_view(bare).substr(base.size() + 1);
        if (child == "." || child == ".." || child.find('/') != std::string_view::npos ||
            child.find('\\') != std::string_view::npos || has_control_character(child)) {
            return invalid();
        }
        entries.push_back({std::move(path), normalize_etag(done.etag), done.collection});
    }
};

Listing& listing_of(void* context) {
    return *static_cast<Listing*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

void on_start(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int,
              const xmlChar**, int, int, const xmlChar**) {
    (void)prefix;
    Listing& listing = listing_of(context);
    if (!listing.stopped()) listing.open(local_name(local));
}

void on_end(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    Listing& listing = listing_of(context);
    if (!listing.stopped()) listing.close();
}

void on_text(void* context, const xmlChar* text, int size) {
    Listing& listing = listing_of(context);
    if (!listing.stopped())
        listing.text(std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(size)));
}

// Text inside CDATA is not read, so an href given only there counts as empty.
void on_cdata(void*, const xmlChar*, int) {}

// Declarations are neither stored nor followed: a document type is skipped, whatever it declares.
void on_internal_subset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
void on_entity_declaration(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {}

// Only reached for names other than the predefined entities, which the reader resolves itself. No
// other entity is ever expanded or loaded.
xmlEntityPtr on_get_entity(void* context, const xmlChar* name) {
    // Inside the document type the reader asks whether a name was declared before; nothing is.
    if (static_cast<xmlParserCtxtPtr>(context)->inSubset != 0) return nullptr;
    listing_of(context).refuse(std::string(INVALID_LISTING) + ": Entity '" +
                               reinterpret_cast<const char*>(name) + "' not defined");
    return nullptr;
}
xmlEntityPtr on_get_parameter_entity(void*, const xmlChar*) {
    return nullptr;
}
void on_reference(void* context, const xmlChar* name) {
    on_get_entity(context, name);
}
xmlParserInputPtr on_resolve_entity(void* context, const xmlChar*, const xmlChar*) {
    listing_of(context).refuse(std::string(INVALID_LISTING) + ": external entities are not read");
    return nullptr;
}

// The reader's messages are collected from the context, never printed.
void on_structured_error(void*, xmlErrorPtr) {}

}  // namespace

std::string decode_href_path(std::string_view href) {
    std::string_view text = trim(href);
    std::string_view path = text;
    const size_t scheme = text.find("://");
    if (scheme != std::string_view::npos) {
        const std::string_view rest = text.substr(scheme + 3);
        const size_t slash = rest.find('/');
        path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    }
    std::string decoded;
    decoded.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 &&
            hex_value(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    if (is_valid_utf8(decoded)) return decoded;
    return std::string(path);
}

Result<std::vector<RemoteEntry>> parse_propfind_listing(std::string_view xml, std::string_view base_path) {
    Listing listing;
    listing.base = strip_trailing_slashes(base_path);

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = on_start;
    sax.endElementNs = on_end;
    sax.characters = on_text;
    sax.cdataBlock = on_cdata;
    sax.internalSubset = on_internal_subset;
    sax.externalSubset = on_internal_subset;
    sax.entityDecl = on_entity_declaration;
    sax.getEntity = on_get_entity;
    sax.getParameterEntity = on_get_parameter_entity;
    sax.reference = on_reference;
    sax.resolveEntity = on_resolve_entity;
    sax.serror = on_structured_error;

    xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (context == nullptr) return fail(std::string(INVALID_LISTING) + ": out of memory");
    context->_private = &listing;
    listing.context = context;
    // No network, no DTD, no entity substitution. The reader's own limits on depth and on the length
    // of one text stay in force.
    xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    context->replaceEntities = 0;
    context->loadsubset = 0;
    context->validate = 0;

    // The reader is fed in small pieces: it refuses to look ahead through more than 10 MB of input
    // it holds at once, which a single push of a large listing would be.
    constexpr size_t CHUNK = 1 << 16;
    size_t offset = 0;
    int rc = 0;
    do {
        const size_t n = std::min(CHUNK, xml.size() - offset);
        const bool last = offset + n == xml.size();
        rc = xmlParseChunk(context, xml.data() + offset, static_cast<int>(n), last ? 1 : 0);
        offset += n;
    } while (rc == 0 && offset < xml.size() && !listing.stopped());

    std::string reader_error;
    if (!listing.stopped() && (rc != 0 || !context->wellFormed)) {
        const xmlError* last = xmlCtxtGetLastError(context);
        std::string message = last != nullptr && last->message != nullptr ? last->message : "malformed XML";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        reader_error = std::string(INVALID_LISTING) + ": " + message;
    }
    // The reader keeps declarations it met in a document of its own, even for a SAX client.
    if (context->myDoc != nullptr) xmlFreeDoc(context->myDoc);
    context->myDoc = nullptr;
    xmlFreeParserCtxt(context);

    if (listing.error) return fail(*listing.error);
    if (!reader_error.empty()) return fail(reader_error);
    if (!listing.root_closed || !listing.self_seen || !listing.stack.empty())
        return fail(std::string(INVALID_LISTING));
    return std::move(listing.entries);
}

}  // namespace lumaret::sync
