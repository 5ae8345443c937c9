// Entity tags and the strict reading of PROPFIND listings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync/etag.h"
#include "sync/propfind.h"
#include "sync/webdav.h"

namespace lumaret::sync {
namespace {

// Runs tables of literal inputs through the tag and href helpers, then feeds hand-built
// multistatus documents to parse_propfind_listing and compares the entries or the exact error. The
// documents come from two builders: listing() supplies the envelope and the folder's own response,
// file() one response to place inside it. The parser needs that own response to accept a document,
// yet leaves it out of the entries. No server is involved and the tests share no state, so they
// can run in any order.
TEST(Etag, NormalisingTable) {
    // An empty result means there is no usable strong tag. The quotes decide what the text may
    // hold: a comma passes inside them and fails without them, while a space, a DEL, an inner
    // quote or a lone "*" fails even when quoted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\"abc\"", "abc"},
        {"abc", "abc"},
        {"  \"abc\"  ", "abc"},
        {"W/\"abc\"", ""},
        // Between the quotes "W/" is part of a strong tag; only the mark before them makes one weak.
        {"\"W/abc\"", "W/abc"},
        {"\"w/abc\"", "w/abc"},
        {"w/abc", ""},
        {"*", ""},
        {"\"*\"", ""},
        {"\"abc", ""},
        {"\"", ""},
        {"\"\"", ""},
        {"", ""},
        {"   ", ""},
        {"\"a,b\"", "a,b"},
        {"a,b", ""},
        {"\"a b\"", ""},
        {"\"a\x7F\"", ""},
        {"\"a\"b\"", ""},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {"1a-2b_3.c", "1a-2b_3.c"},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(normalize_etag(raw), expected) << raw;
}

// A precondition takes a tag as it is kept (the text between the quotes), so a strong tag whose text
// begins with "W/" guards a write; a weak header value does not.
TEST(Etag, PreconditionTakesKeptTags) {
    // Left is the tag as kept, right the If-Match value it must give, with an empty right side
    // meaning refusal. A tag that still has its quotes is not quoted twice, and W/"x" is refused
    // where W/abc passes because of the quotes after the mark.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "\"abc\""},       {"W/abc", "\"W/abc\""}, {"a,b", "\"a,b\""}, {"\"q\"", "\"q\""},
        {"W/\"x\"", ""},          {"", ""},                 {"*", ""},          {"a b", ""},
    };
    for (const auto& [kept, header] : cases) {
        // A new request for each row, because the check below expects exactly one header.
        platform::http::Request request;
        Status added = add_write_precondition(request, kept);
        if (header.empty()) {
            EXPECT_EQ(added.message(), NO_STRONG_ETAG) << kept;
            continue;
        }
        ASSERT_TRUE(added.ok()) << kept;
        // Fatal on purpose: headers[0] is read next and must exist.
        ASSERT_EQ(request.headers.size(), 1u);
        EXPECT_EQ(request.headers[0].name, "If-Match");
        EXPECT_EQ(request.headers[0].value, header) << kept;
    }
}

TEST(Etag, ResponseHeaderTable) {
    struct Case {
        // Optional, so that a response without the header stays distinct from one with an empty
        // value.
        std::optional<std::string> header;
        std::string etag;
        // True takes more than missing quotes: ab:c is also unquoted and keeps its tag, but is not
        // reported as bare.
        bool bare;
    };
    // Stricter than normalize_etag on one point: the quoted tag with the bytes C3 A9 is kept there
    // but gives an empty tag here.
    const std::vector<Case> cases = {
        {"abc-1.2_x", "abc-1.2_x", true}, {" abc ", "abc", true},         {"\"abc-1\"", "abc-1", false},
        {"ab:c", "ab:c", false},          {"\"caf\xC3\xA9\"", "", false}, {"W/\"abc\"", "", false},
        {"\"a\tb\"", "", false},          {std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        // A null pointer stands for the absent header; otherwise the pointer refers to the string
        // inside the row, which outlives the call.
        const auto got = read_response_etag(c.header ? &*c.header : nullptr);
        EXPECT_EQ(got.etag, c.etag) << c.header.value_or("(none)");
        EXPECT_EQ(got.bare, c.bare) << c.header.value_or("(none)");
    }
}

TEST(HrefPath, DecodingTable) {
    // Scheme, host and port are dropped, and a URL without a path becomes "/". A broken escape
    // such as %zz stays as written instead of failing, and "+" is an ordinary character, not a
    // space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dav/a%20b.md", "/dav/a b.md"},
        {"  /dav/x  ", "/dav/x"},
        {"https://host:8443/dav/Notes/", "/dav/Notes/"},
        {"http://host", "/"},
        {"/dav/%D0%B6.md", "/dav/\xD0\xB6.md"},
        {"/dav/%d0%b6.md", "/dav/\xD0\xB6.md"},
        {"/dav/100%", "/dav/100%"},
        {"/dav/%zz%4", "/dav/%zz%4"},
        {"/dav/a+b", "/dav/a+b"},
        // Bytes that do not form UTF-8 leave the path undecoded.
        {"/dav/%FF.md", "/dav/%FF.md"},
    };
    for (const auto& [href, expected] : cases) EXPECT_EQ(decode_href_path(href), expected) << href;
}

// A multistatus with the folder's own response and then `body`.
std::string listing(const std::string& body, const std::string& self = "/dav/Notes/") {
    // The body goes in unescaped, so a caller can place stray text, comments or broken elements
    // between the responses. The "d" prefix is declared only on the root here, so fragments from
    // file() need this envelope or another root that declares it.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\">"
           "<d:response><d:href>" +
           self +
           "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>" +
           body + "</d:multistatus>";
}

// Both arguments are inserted verbatim: the caller writes the percent escapes, the entities and
// the tag's own quotes. The empty resourcetype is what makes the entry a file; a folder has a
// collection element in it.
std::string file(const std::string& href, const std::string& etag = "\"t1\"") {
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>" + etag +
           "</d:getetag><d:resourcetype/></d:prop><d:status>HTTP/1.1 200 "
           "OK</d:status></d:propstat></d:response>";
}

TEST(PropfindListing, ReadsFilesAndFoldersInDocumentOrder) {
    // A weak tag leaves its entry in the list with an empty tag. The subfolder answers in two
    // propstats, and the 404 one only says that it has no getetag, so it must not spoil the 200
    // one beside it.
    const std::string xml = listing(
        file("/dav/Notes/a%20b.md", "\"e-1\"") + file("/dav/Notes/weak.md", "W/\"x\"") +
        "<d:response><d:href>/dav/Notes/Sub/</d:href>"
        "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "<d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
        "</d:response>");
    auto entries = parse_propfind_listing(xml, "/dav/Notes/");
    ASSERT_TRUE(entries.ok()) << entries.message();
    // Comparing whole vectors also pins the order and shows that the folder's own response adds no
    // entry.
    EXPECT_EQ(*entries, (std::vector<RemoteEntry>{{"/dav/Notes/a b.md", "e-1", false},
                                                  {"/dav/Notes/weak.md", "", false},
                                                  {"/dav/Notes/Sub/", "", true}}));
}

TEST(PropfindListing, DialectsGiveTheSameEntries) {
    const std::string paths = listing(file("/dav/Notes/a%20b.md") + file("/dav/Notes/%C3%A9.md"));
    // Upper-case element names, absolute URLs, an own href without its final slash, and names with
    // a raw space and raw UTF-8 bytes instead of escapes.
    const std::string absolute =
        "<?xml version=\"1.0\"?><D:MULTISTATUS xmlns:D=\"DAV:\"><D:Response><D:HREF>http://h:1/dav/Notes"
        "</D:HREF><D:propstat><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:Response>"
        "<D:Response><D:HREF>http://h:1/dav/Notes/a b.md</D:HREF><D:propstat><D:prop><D:getetag>\"t1\""
        "</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:Response>"
        "<D:Response><D:HREF>http://h:1/dav/Notes/\xC3\xA9.md</D:HREF><D:propstat><D:prop><D:getetag>"
        "&quot;t1&quot;</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:Response>"
        "</D:MULTISTATUS>";
    // A default namespace instead of a prefix, lower-case hex digits, a tag without quotes and a
    // status code written with a plus sign.
    const std::string unprefixed =
        "<multistatus xmlns=\"DAV:\"><response><href>/dav/Notes/</href><propstat><status>HTTP/1.1 200 OK"
        "</status></propstat></response>"
        "<response><href>/dav/Notes/a%20b.md</href><propstat><prop><getetag>t1</getetag></prop><status>"
        "HTTP/1.1 +200 OK</status></propstat></response>"
        "<response><href>/dav/Notes/%c3%a9.md</href><propstat><prop><getetag>\"t1\"</getetag></prop>"
        "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>";
    // The folder is passed with no, one and two trailing slashes, so the own entry must be
    // recognised whatever the count.
    auto a = parse_propfind_listing(paths, "/dav/Notes");
    auto b = parse_propfind_listing(absolute, "/dav/Notes/");
    auto c = parse_propfind_listing(unprefixed, "/dav/Notes//");
    ASSERT_TRUE(a.ok() && b.ok() && c.ok()) << a.message() << b.message() << c.message();
    // Without this, three equally empty lists would pass the comparisons below.
    EXPECT_EQ(a->size(), 2u);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
}

TEST(PropfindListing, RefusesInvalidDocuments) {
    const std::string invalid(INVALID_LISTING);
    // Gives the CDATA row a 200 status, so its refusal can't be put down to a missing or failed
    // one.
    const std::string ok_status = "<d:status>HTTP/1.1 200 OK</d:status>";
    struct Case {
        const char* what;
        std::string xml;
        std::string message;  // exact, or a prefix when it ends in ": "
    };
    // Well-formed XML that is no acceptable listing gives the bare message, while XML the reader
    // can't get through adds ": " and a detail. A 404 counts as a reported error only directly
    // under the response; inside a lone propstat it makes the listing invalid. The "cut short" row
    // keeps 300 bytes: the own response ends at byte 247, so the cut falls inside the file's
    // opening propstat tag, and the complete own entry must not save the document.
    const std::vector<Case> cases = {
        {"no own entry", "<d:multistatus xmlns:d=\"DAV:\">" + file("/dav/Notes/a.md") + "</d:multistatus>",
         invalid},
        {"sub-sub-folder entry", listing(file("/dav/Notes/Sub/a.md")), invalid},
        {"sibling folder entry", listing(file("/dav/Other/a.md")), invalid},
        {"prefix sibling", listing(file("/dav/Notes2")), invalid},
        {"dot-dot name", listing(file("/dav/Notes/..")), invalid},
        {"backslash name", listing(file("/dav/Notes/a%5Cb.md")), invalid},
        {"only a 404 propstat",
         listing("<d:response><d:href>/dav/Notes/a.md</d:href><d:propstat><d:status>HTTP/1.1 404 Not Found"
                 "</d:status></d:propstat></d:response>"),
         invalid},
        {"403 propstat",
         listing("<d:response><d:href>/dav/Notes/a.md</d:href><d:propstat><d:status>HTTP/1.1 403 Forbidden"
                 "</d:status></d:propstat></d:response>"),
         "WebDAV listing reports HTTP 403"},
        {"404 outside propstat",
         listing("<d:response><d:href>/dav/Notes/a.md</d:href><d:status>HTTP/1.1 404 Not Found</d:status>"
                 "</d:response>"),
         "WebDAV listing reports HTTP 404"},
        {"unreadable status",
         listing("<d:response><d:href>/dav/Notes/a.md</d:href><d:status>HTTP/1.1 OK</d:status></d:response>"),
         invalid},
        {"status too large",
         listing(
             "<d:response><d:href>/dav/Notes/a.md</d:href><d:status>HTTP/1.1 65536</d:status></d:response>"),
         invalid},
        {"error element", listing("<d:error><d:lock-token-submitted/></d:error>"), invalid},
        {"empty error element",
         listing("<d:response><d:href>/dav/Notes/a.md</d:href><d:error/></d:response>"), invalid},
        {"empty response", listing("<d:response/>"), invalid},
        {"nested response", listing("<d:x><d:response><d:href>/dav/Notes/a.md</d:href></d:response></d:x>"),
         invalid},
        {"href only in CDATA",
         listing("<d:response><d:href><![CDATA[/dav/Notes/a.md]]></d:href>" + ok_status + "</d:response>"),
         invalid},
        {"second root", listing("") + "<d:multistatus xmlns:d=\"DAV:\"></d:multistatus>", invalid + ": "},
        {"wrong root", "<d:prop xmlns:d=\"DAV:\"></d:prop>", invalid},
        {"cut short", listing(file("/dav/Notes/a.md")).substr(0, 300), invalid + ": "},
        {"not XML", "HTTP 500 oops", invalid + ": "},
        {"empty document", "", invalid + ": "},
        // A NUL would cut the name short in every system call, so the download would write another file.
        {"NUL in a name", listing(file("/dav/Notes/a%00.md")), invalid},
        {"line feed in a name", listing(file("/dav/Notes/a%0A.md")), invalid},
        {"DEL in a name", listing(file("/dav/Notes/a%7F.md")), invalid},
        {"billion laughs",
         "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY lol \"lol\">"
         "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
         "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">]>" +
             listing(file("/dav/Notes/&lol2;.md"))
                 .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>").size()),
         invalid + ": "},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
             listing(file("/dav/Notes/&x;.md"))
                 .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>").size()),
         invalid + ": "},
        {"undeclared entity", listing(file("/dav/Notes/&nbsp;.md")), invalid + ": "},
    };
    for (const auto& c : cases) {
        auto got = parse_propfind_listing(c.xml, "/dav/Notes/");
        // Ends the test at the first document accepted, since there is no error message left to
        // compare.
        ASSERT_FALSE(got.ok()) << c.what;
        if (c.message.ends_with(": ")) {
            EXPECT_TRUE(got.message().starts_with(c.message)) << c.what << ": " << got.message();
            // The reader's detail must really follow the prefix; the prefix alone is not enough.
            EXPECT_GT(got.message().size(), c.message.size()) << c.what;
        } else {
            EXPECT_EQ(got.message(), c.message) << c.what;
        }
    }
}

TEST(PropfindListing, DoctypeIsSkippedAndPredefinedEntitiesResolve) {
    // An XML declaration may stand only at the very start, so the one from listing() is cut off
    // and another put before the DOCTYPE. The name is decoded twice, XML first:
    // a&amp;b%26c&#x20;d.md becomes "a&b%26c d.md", then the percent escape gives "a&b&c d.md".
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE multistatus [<!ENTITY unused \"u\">]>" +
                            listing(file("/dav/Notes/a&amp;b%26c&#x20;d.md") + "<!-- note --><?pi x?>")
                                .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>").size());
    auto entries = parse_propfind_listing(xml, "/dav/Notes");
    ASSERT_TRUE(entries.ok()) << entries.message();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].path, "/dav/Notes/a&b&c d.md");
}

TEST(PropfindListing, TextOutsideResponsesAndDeeperHrefsAreIgnored) {
    // The inner href lies outside the folder, so taking it for the entry's path would get the
    // whole listing refused, as in the sibling folder row above.
    const std::string xml = listing(
        "stray text<d:response><d:href>/dav/Notes/a.md</d:href><d:propstat><d:prop><d:lockdiscovery><d:href>"
        "/elsewhere</d:href></d:lockdiscovery></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "</d:response>");
    auto entries = parse_propfind_listing(xml, "/dav/Notes/");
    ASSERT_TRUE(entries.ok()) << entries.message();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].path, "/dav/Notes/a.md");
}

TEST(PropfindListing, ListingLargerThanTheReadersLookAheadParses) {
    std::string body;
    // Each response takes up to 191 bytes, so 60,000 of them make about 11.4 million.
    const int count = 60'000;
    for (int i = 0; i < count; ++i) body += file("/dav/Notes/note%20" + std::to_string(i) + ".md", "\"tag\"");
    const std::string xml = listing(body);
    // Guards the premise: if file() became shorter and the document fell under this size, the test
    // would pass without proving anything.
    ASSERT_GT(xml.size(), size_t{10'000'000});
    auto entries = parse_propfind_listing(xml, "/dav/Notes/");
    ASSERT_TRUE(entries.ok()) << entries.message();
    EXPECT_EQ(entries->size(), static_cast<size_t>(count));
    // The last entry shows that the reading went on to the end, with paths still decoded there.
    EXPECT_EQ(entries->back().path, "/dav/Notes/note " + std::to_string(count - 1) + ".md");
}

}  // namespace
}  // namespace lumaret::sync
