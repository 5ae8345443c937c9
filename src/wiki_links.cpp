#include "wiki_links.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "common/encoding.h"
#include "common/text.h"

namespace lumaret {
namespace {

// Decodes the code point at `i` (advancing it); invalid bytes count as one non-space unit.
UChar32 next_code_point(std::string_view s, size_t& i) {
    int32_t index = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), index, static_cast<int32_t>(s.size()), c);
    i = static_cast<size_t>(index);
    return c;
}

bool is_white_space(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Offset of the first byte that is not Unicode whitespace.
size_t skip_white_space(std::string_view s, size_t from = 0) {
    size_t i = from;
    while (i < s.size()) {
        size_t at = i;
        if (!is_white_space(next_code_point(s, i))) {
            return at;
        }
    }
    return s.size();
}

// Offset just past the last byte that is not Unicode whitespace.
size_t trim_end(std::string_view s) {
    size_t end = 0;
    size_t i = 0;
    while (i < s.size()) {
        UChar32 c = next_code_point(s, i);
        if (!is_white_space(c)) {
            end = i;
        }
    }
    return end;
}

bool is_blank(std::string_view s) {
    return skip_white_space(s) == s.size();
}

size_t run_length(std::string_view s, size_t from, char c) {
    size_t i = from;
    while (i < s.size() && s[i] == c) {
        ++i;
    }
    return i - from;
}

// The line as the fence and blank tests see it: leading whitespace and block-quote markers removed.
std::string_view test_form(std::string_view line) {
    std::string_view s = line.substr(skip_white_space(line));
    while (!s.empty() && s.front() == '>') {
        s.remove_prefix(1);
        s = s.substr(skip_white_space(s));
    }
    return s;
}

// The key a link target is looked up by: "./" targets holding percent escapes are decoded, so a
// link written in the encoded form still follows its note.
std::string lookup_key(std::string_view target) {
    if (target.size() >= 2 && target.substr(0, 2) == "./") {
        std::string_view rest = target.substr(2);
        if (rest.find('%') != std::string_view::npos) {
            std::string decoded = percent_decode(rest);
            if (text::is_valid_utf8(decoded)) {
                return decoded;
            }
        }
    }
    return std::string(target);
}

// A new target that holds link syntax is written in the encoded "./" form so that the link stays
// one link and keeps pointing at the renamed note.
std::string written_target(const std::string& target) {
    if (target.find_first_of("[]|#") == std::string::npos) {
        return target;
    }
    std::string out = "./";
    size_t start = 0;
    while (true) {
        size_t slash = target.find('/', start);
        out += percent_encode(std::string_view(target).substr(start, slash - start));
        if (slash == std::string::npos) {
            break;
        }
        out.push_back('/');
        start = slash + 1;
    }
    return out;
}

struct ScanState {
    // Length of the backtick run that opened the current code span; 0 when none is open.
    size_t code_span = 0;
};

// Scans one line for links and appends it, rewritten, to `out`. Returns whether a link changed.
bool rewrite_line(std::string_view line, ScanState& state, const RenameMap& renames, std::string& out) {
    bool changed = false;
    size_t copied = 0;  // bytes of `line` already written to `out`
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (state.code_span > 0) {
            if (c == '`') {
                size_t run = run_length(line, i, '`');
                if (run == state.code_span) {
                    state.code_span = 0;
                }
                i += run;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '`') {
            size_t run = run_length(line, i, '`');
            state.code_span = run;
            i += run;
            continue;
        }
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '[' && i + 1 < line.size() && line[i + 1] == '[') {
            size_t inner_start = i + 2;
            size_t close = line.find("]]", inner_start);
            if (close == std::string_view::npos) {
                break;
            }
            std::string_view inner = line.substr(inner_start, close - inner_start);
            size_t target_end = inner.find_first_of("|#");
            std::string_view part = inner.substr(0, target_end);
            size_t t_begin = skip_white_space(part);
            size_t t_end = t_begin < part.size() ? trim_end(part) : t_begin;
            std::string_view target = part.substr(t_begin, t_end - t_begin);
            if (!renames.empty()) {
                auto found = renames.find(text::to_lower(lookup_key(target)));
                if (found != renames.end()) {
                    size_t abs_begin = inner_start + t_begin;
                    out.append(line.substr(copied, abs_begin - copied));
                    out += written_target(found->second);
                    copied = abs_begin + target.size();
                    changed = true;
                }
            }
            i = close + 2;
            continue;
        }
        ++i;
    }
    out.append(line.substr(copied));
    return changed;
}

}  // namespace

std::optional<std::string> rewrite_wiki_links(std::string_view text, const RenameMap& renames) {
    if (renames.empty()) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() + 64);
    bool changed = false;
    char fence_char = 0;
    size_t fence_width = 0;
    ScanState state;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;

        std::string_view s = test_form(line);
        if (is_blank(s)) {
            if (fence_char == 0) {
                state.code_span = 0;
            }
            out.append(line);
            continue;
        }
        if (fence_char != 0) {
            size_t run = run_length(s, 0, fence_char);
            if (run > 0 && run >= fence_width && is_blank(s.substr(run))) {
                fence_char = 0;
                fence_width = 0;
            }
            out.append(line);
            continue;
        }
        size_t tildes = run_length(s, 0, '~');
        size_t ticks = run_length(s, 0, '`');
        if (tildes >= 3 || (ticks >= 3 && s.substr(ticks).find('`') == std::string_view::npos)) {
            fence_char = tildes >= 3 ? '~' : '`';
            fence_width = tildes >= 3 ? tildes : ticks;
            state.code_span = 0;
            out.append(line);
            continue;
        }
        changed |= rewrite_line(line, state, renames, out);
    }
    if (!changed) {
        return std::nullopt;
    }
    return out;
}

}  // namespace lumaret
