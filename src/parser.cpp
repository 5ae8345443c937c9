#include "parser.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "common/ascii.h"
#include "common/text.h"

namespace lumaret {
namespace {

using text::trim;
using text::trim_start;

constexpr std::string_view FRONT_MATTER_MARK = "---";
constexpr std::string_view FRONT_MATTER_END = "...";

// Beyond this many tags a note's seen set moves from a short list to a hash set; most notes have a
// handful of tags, for which a linear search is cheaper than hashing.
constexpr size_t SMALL_SEEN_LIMIT = 24;

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Lines end at each line feed; a carriage return right before it belongs to the line end. A final
// line feed does not start an empty last line.
std::vector<std::string_view> split_lines(std::string_view content) {
    std::vector<std::string_view> lines;
    lines.reserve(content.size() / 32 + 1);
    size_t start = 0;
    while (start < content.size()) {
        const size_t feed = content.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        size_t end = feed;
        if (end > start && content[end - 1] == '\r') --end;
        lines.push_back(content.substr(start, end - start));
        start = feed + 1;
    }
    return lines;
}

std::string_view strip_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

// Front-matter values lose their surrounding double quotes first and then their apostrophes; the
// text between them is kept as written (no unescaping, inner white space stays).
std::string_view strip_quotes(std::string_view s) {
    return strip_char(strip_char(s, '"'), '\'');
}

std::string_view strip_leading_hashes(std::string_view s) {
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    return s;
}

bool is_ascii_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The tag list of one note with the lower-cased forms already admitted: the first spelling of a tag
// wins, whatever case later ones use.
class TagSet {
public:
    explicit TagSet(std::vector<std::string>& tags) : tags_(tags) {}

    // Admits one candidate: leading "#" marks go, the rest is trimmed; empty and all-digit
    // candidates are dropped, and so is one whose lower-cased form was seen before.
    void push(std::string_view candidate) {
        candidate = trim(strip_leading_hashes(candidate));
        if (candidate.empty() || is_ascii_digits(candidate)) return;
        std::string lower = text::to_lower(candidate);
        if (!insert_seen(std::move(lower))) return;
        tags_.emplace_back(candidate);
    }

private:
    bool insert_seen(std::string lower) {
        if (large_.empty()) {
            for (const auto& s : small_) {
                if (s == lower) return false;
            }
            if (small_.size() < SMALL_SEEN_LIMIT) {
                small_.push_back(std::move(lower));
                return true;
            }
            large_.insert(small_.begin(), small_.end());
            small_.clear();
        }
        return large_.insert(std::move(lower)).second;
    }

    std::vector<std::string>& tags_;
    std::vector<std::string> small_;
    std::unordered_set<std::string> large_;
};

// Yields the items of an inline front-matter list ("[a, 'b', "c"]" without its brackets): each piece
// between commas, trimmed and stripped of its quotes; empty pieces are passed over.
class InlineListItems {
public:
    explicit InlineListItems(std::string_view inner) : rest_(inner) {}

    std::optional<std::string_view> next() {
        while (!done_) {
            const size_t comma = rest_.find(',');
            std::string_view piece = rest_.substr(0, comma);
            if (comma == std::string_view::npos) {
                done_ = true;
            } else {
                rest_.remove_prefix(comma + 1);
            }
            piece = strip_quotes(trim(piece));
            if (!piece.empty()) return piece;
        }
        return std::nullopt;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

enum class KeyKind : uint8_t { Other, Tag, Alias };

// Keys are compared in lower case. No character outside ASCII lower-cases to the letters of these
// keys, so comparing ASCII letters without case is the same test without building a lower-cased copy.
KeyKind key_kind(std::string_view key) {
    if (equals_ignoring_ascii_case(key, "tag") || equals_ignoring_ascii_case(key, "tags"))
        return KeyKind::Tag;
    if (equals_ignoring_ascii_case(key, "alias") || equals_ignoring_ascii_case(key, "aliases"))
        return KeyKind::Alias;
    return KeyKind::Other;
}

// Reads the front-matter lines (between the opening and the closing line). Only flat "key: value"
// pairs, "- item" lists under a key without value and "[a, b]" inline lists are understood; nesting
// is flattened and anything else is passed over.
class FrontMatterReader {
public:
    explicit FrontMatterReader(NoteMeta& meta) : meta_(meta) {}

    void line(std::string_view raw) {
        const std::string_view t = trim(raw);
        if (t.empty() || t.front() == '#') return;
        if (starts_with(t, "- ")) {
            list_item(strip_quotes(trim(t.substr(2))));
            return;
        }
        const size_t colon = t.find(':');
        if (colon == std::string_view::npos) return;
        pair(trim(t.substr(0, colon)), trim(t.substr(colon + 1)));
    }

    // The front-matter tags, in document order, still to be admitted into the note's tags.
    const std::vector<std::string>& tags() const { return tags_; }

private:
    void list_item(std::string_view item) {
        if (item.empty() || !list_key_) return;
        switch (*list_key_) {
            case KeyKind::Tag:
                tags_.emplace_back(strip_leading_hashes(item));
                break;
            case KeyKind::Alias:
                meta_.aliases.emplace_back(item);
                break;
            case KeyKind::Other:
                break;
        }
        // The list belongs to the pair that its key opened, which is always the last pair.
        std::string& value = meta_.frontmatter.back().second;
        if (!value.empty()) value += ", ";
        value += item;
    }

    void pair(std::string_view key, std::string_view value) {
        const KeyKind kind = key_kind(key);
        if (value.empty()) {
            meta_.frontmatter.emplace_back(std::string(key), std::string());
            list_key_ = kind;
            return;
        }
        list_key_.reset();
        if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
            inline_list(key, kind, value.substr(1, value.size() - 2));
        } else {
            scalar(key, kind, strip_quotes(value));
        }
    }

    void inline_list(std::string_view key, KeyKind kind, std::string_view inner) {
        std::string joined;
        InlineListItems items(inner);
        while (auto item = items.next()) {
            if (kind == KeyKind::Tag) tags_.emplace_back(strip_leading_hashes(*item));
            if (kind == KeyKind::Alias) meta_.aliases.emplace_back(*item);
            if (!joined.empty()) joined += ", ";
            joined += *item;
        }
        meta_.frontmatter.emplace_back(std::string(key), std::move(joined));
    }

    void scalar(std::string_view key, KeyKind kind, std::string_view v) {
        if (kind == KeyKind::Tag) {
            // A scalar tag value is a list separated by commas and plain spaces.
            size_t start = 0;
            for (size_t i = 0; i <= v.size(); ++i) {
                if (i < v.size() && v[i] != ',' && v[i] != ' ') continue;
                const std::string_view piece = strip_leading_hashes(trim(v.substr(start, i - start)));
                if (!piece.empty()) tags_.emplace_back(piece);
                start = i + 1;
            }
        } else if (kind == KeyKind::Alias && !v.empty()) {
            // One alias, commas included: an alias may well read "Smith, John".
            meta_.aliases.emplace_back(v);
        }
        meta_.frontmatter.emplace_back(std::string(key), std::string(v));
    }

    NoteMeta& meta_;
    std::optional<KeyKind> list_key_;
    std::vector<std::string> tags_;
};

// The code fence state of the body. A fence opens with three or more backticks or tildes and
// closes with a run of the same character at least as long, followed by white space only.
class FenceState {
public:
    // Returns true when the line belongs to a fence (its opening and closing lines included).
    bool consume(std::string_view s) {
        const char first = s.empty() ? '\0' : s.front();
        size_t run = 0;
        while (run < s.size() && s[run] == first) ++run;
        if (!open_) {
            if ((first == '`' || first == '~') && run >= 3) {
                open_ = true;
                mark_ = first;
                width_ = run;
                return true;
            }
            return false;
        }
        if (first == mark_ && run >= width_ && text::is_blank(s.substr(run))) open_ = false;
        return true;
    }

private:
    bool open_ = false;
    char mark_ = '\0';
    size_t width_ = 0;
};

bool is_ascii_white_space(unsigned char b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
}

// The number of maximal runs of non-white-space characters.
uint64_t count_words(std::string_view line) {
    uint64_t words = 0;
    bool in_word = false;
    size_t pos = 0;
    while (pos < line.size()) {
        const auto b = static_cast<unsigned char>(line[pos]);
        bool space;
        if (b < 0x80) {
            space = is_ascii_white_space(b);
            ++pos;
        } else {
            space = text::is_white_space(text::decode_at(line, pos));
        }
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

void read_heading(std::string_view s, uint64_t line_number, NoteMeta& meta) {
    size_t marks = 0;
    while (marks < s.size() && s[marks] == '#') ++marks;
    if (marks < 1 || marks > 6 || marks >= s.size() || (s[marks] != ' ' && s[marks] != '\t')) return;
    std::string_view heading = trim(s.substr(marks));
    while (!heading.empty() && heading.back() == '#') heading.remove_suffix(1);
    heading = trim(heading);
    if (heading.empty()) return;
    meta.headings.push_back(HeadingItem{static_cast<uint8_t>(marks), std::string(heading), line_number});
}

// The line with inline code blanked out: every backtick and everything between a backtick and the
// next one becomes a single space, so links and tags inside code are not found. An unmatched
// backtick blanks the rest of the line.
std::string blank_inline_code(std::string_view line) {
    std::string copy;
    copy.reserve(line.size());
    bool in_code = false;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = pos;
        if (static_cast<unsigned char>(line[pos]) < 0x80) {
            ++pos;
        } else {
            text::decode_at(line, pos);
        }
        if (line[start] == '`') {
            copy.push_back(' ');
            in_code = !in_code;
        } else if (in_code) {
            copy.push_back(' ');
        } else {
            copy.append(line.substr(start, pos - start));
        }
    }
    return copy;
}

std::optional<std::string> non_empty(std::string_view s) {
    if (s.empty()) return std::nullopt;
    return std::string(s);
}

void read_wiki_links(std::string_view copy, std::string_view line, uint64_t line_number, NoteMeta& meta) {
    size_t pos = 0;
    while (true) {
        const size_t open = copy.find("[[", pos);
        if (open == std::string_view::npos) return;
        const size_t close = copy.find("]]", open + 2);
        if (close == std::string_view::npos) return;
        const std::string_view inner = trim(copy.substr(open + 2, close - open - 2));
        pos = close + 2;
        if (inner.empty()) continue;

        std::string_view link = inner;
        std::optional<std::string> alias;
        if (const size_t bar = inner.find('|'); bar != std::string_view::npos) {
            link = trim(inner.substr(0, bar));
            alias = non_empty(trim(inner.substr(bar + 1)));
        }
        std::string_view target = link;
        std::optional<std::string> heading;
        if (const size_t hash = link.find('#'); hash != std::string_view::npos) {
            target = trim(link.substr(0, hash));
            heading = non_empty(trim(link.substr(hash + 1)));
        }
        if (target.empty()) continue;
        meta.wikilinks.push_back(WikiLinkItem{std::string(target), std::move(alias), std::move(heading),
                                              line_number, std::string(trim(line))});
    }
}

bool is_tag_char(char32_t c) {
    return c == '-' || c == '/' || c == '_' || text::is_alphanumeric(c);
}

char32_t char_at(std::string_view s, size_t pos, size_t& next) {
    next = pos;
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
        ++next;
        return static_cast<unsigned char>(s[pos]);
    }
    return text::decode_at(s, next);
}

// Hash tags: "#" starts a tag at the start of the line or after a character that is neither
// alphanumeric nor one of "#", "/", "_", and only when a letter or "_" follows (so "#123" and
// "x#a" are no tags). The tag runs over letters, digits, "-", "/" and "_"; trailing "/" go.
void read_tags(std::string_view copy, TagSet& tags) {
    size_t pos = copy.find('#');
    while (pos != std::string_view::npos && pos + 1 < copy.size()) {
        // The character before the mark decides whether a tag may start here.
        bool may_start = pos == 0;
        if (!may_start) {
            size_t start = pos - 1;
            while (start > 0 && (static_cast<unsigned char>(copy[start]) & 0xC0) == 0x80) --start;
            size_t after_previous = 0;
            const char32_t previous = char_at(copy, start, after_previous);
            may_start =
                !text::is_alphanumeric(previous) && previous != '#' && previous != '/' && previous != '_';
        }
        size_t end = pos + 1;
        size_t after_first = 0;
        const char32_t first = char_at(copy, end, after_first);
        if (!may_start || (first != '_' && !text::is_alphabetic(first))) {
            pos = copy.find('#', pos + 1);
            continue;
        }
        // Collect the tag; the scan goes on at the character that ended it.
        while (end < copy.size()) {
            size_t following = 0;
            if (!is_tag_char(char_at(copy, end, following))) break;
            end = following;
        }
        std::string_view tag = copy.substr(pos + 1, end - pos - 1);
        while (!tag.empty() && tag.back() == '/') tag.remove_suffix(1);
        tags.push(tag);
        pos = copy.find('#', end);
    }
}

void read_body_line(std::string_view line, uint64_t line_number, NoteMeta& meta, TagSet& tags) {
    meta.word_count += count_words(line);
    read_heading(trim_start(line), line_number, meta);

    const bool may_link = line.find("[[") != std::string_view::npos;
    const bool may_tag = line.find('#') != std::string_view::npos;
    if (!may_link && !may_tag) return;
    // Blanking inline code can only remove links and tags, so the copy is needed only when the line
    // has a backtick at all.
    std::string blanked;
    std::string_view copy = line;
    if (line.find('`') != std::string_view::npos) {
        blanked = blank_inline_code(line);
        copy = blanked;
    }
    if (may_link) read_wiki_links(copy, line, line_number, meta);
    if (may_tag) read_tags(copy, tags);
}

}  // namespace

std::string note_title_from_path(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".md") || name.ends_with(".MD")) name.remove_suffix(3);
    return std::string(name);
}

NoteMeta parse_note_meta(std::string_view path, std::string_view content, uint64_t modified_ms) {
    NoteMeta meta;
    meta.path = std::string(path);
    meta.title = note_title_from_path(path);
    meta.modified_ms = modified_ms;

    const std::vector<std::string_view> lines = split_lines(content);
    TagSet tags(meta.tags);

    size_t body_start = 0;
    if (lines.size() >= 2 && trim(lines[0]) == FRONT_MATTER_MARK) {
        size_t closing = 0;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::string_view t = trim(lines[i]);
            if (t == FRONT_MATTER_MARK || t == FRONT_MATTER_END) {
                closing = i;
                break;
            }
        }
        // Without a closing line the opening "---" is ordinary body text.
        if (closing != 0) {
            FrontMatterReader reader(meta);
            for (size_t i = 1; i < closing; ++i) reader.line(lines[i]);
            for (const auto& tag : reader.tags()) tags.push(tag);
            body_start = closing + 1;
        }
    }

    FenceState fence;
    for (size_t i = body_start; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (fence.consume(trim_start(line))) continue;
        read_body_line(line, i + 1, meta, tags);
    }
    return meta;
}

}  // namespace lumaret
