#include "vault/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/text.h"
#include "parser.h"
#include "platform/fs.h"
#include "vault/note_walk.h"

namespace lumaret::vault {

namespace {

// ---- Line-safe patterns ----

// What the anchors of a pattern become when the pattern runs over a whole note instead of one line.
// The whole-text scan runs over a text whose line ends are single line feeds (see `NoteMatcher::scan`),
// so these line anchors hold exactly where the text anchors hold for the line on its own.
constexpr std::string_view LINE_START = "(?m:^)";
constexpr std::string_view LINE_END = "(?m:$)";

// The byte length of the UTF-8 sequence that starts with `lead`; 1 for a byte that starts none.
size_t utf8_width(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// The width of the character at `pos`, never past the end of `s`.
size_t char_width_at(std::string_view s, size_t pos) {
    return std::min(utf8_width(static_cast<unsigned char>(s[pos])), s.size() - pos);
}

// The end (one past "}") of a braced escape argument such as "\p{Greek}" or "\x{263a}" whose "{"
// stands at `open`; npos when it is not closed.
size_t braced_end(std::string_view p, size_t open) {
    const size_t close = p.find('}', open + 1);
    return close == std::string_view::npos ? close : close + 1;
}

// The end (one past the closing "]") of the character class that opens at `open`, read as RE2
// reads it: a "]" right after the opening (and its "^") is a member, "[:name:]" is a named class
// that runs to the first ":]", and escapes hide what follows them.
size_t class_end(std::string_view p, size_t open) {
    size_t j = open + 1;
    if (j < p.size() && p[j] == '^') ++j;
    bool first = true;
    while (j < p.size()) {
        const char c = p[j];
        if (c == ']' && !first) return j + 1;
        first = false;
        if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
            const size_t named = p.find(":]", j + 2);
            if (named != std::string_view::npos) {
                j = named + 2;
                continue;
            }
        }
        if (c == '\\') {
            if (j + 1 >= p.size()) return std::string_view::npos;
            const char d = p[j + 1];
            if ((d == 'p' || d == 'P' || d == 'x') && j + 2 < p.size() && p[j + 2] == '{') {
                j = braced_end(p, j + 2);
                if (j == std::string_view::npos) return j;
                continue;
            }
            j += 1 + char_width_at(p, j + 1);
            continue;
        }
        j += char_width_at(p, j);
    }
    return std::string_view::npos;
}

// ---- Matching within one line ----

// Counts UTF-16 code units along a line of valid UTF-8: every byte that starts a character is one
// unit, and a four-byte character (outside the Basic Multilingual Plane) is two.
class Utf16Cursor {
public:
    explicit Utf16Cursor(std::string_view line) : line_(line) {}
    uint64_t units_at(size_t byte) {
        for (; pos_ < byte && pos_ < line_.size(); ++pos_) {
            const auto b = static_cast<unsigned char>(line_[pos_]);
            units_ += static_cast<uint64_t>((b & 0xC0) != 0x80) + static_cast<uint64_t>(b >= 0xF0);
        }
        return units_;
    }

private:
    std::string_view line_;
    size_t pos_ = 0;
    uint64_t units_ = 0;
};

const char* find_bytes(const char* haystack, size_t size, std::string_view needle) {
    return static_cast<const char*>(memmem(haystack, size, needle.data(), needle.size()));
}

}  // namespace

std::optional<std::string> whole_text_pattern(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        if (c == '\\') {
            if (i + 1 >= p.size()) return std::nullopt;
            const char d = p[i + 1];
            if (d == 'Q') {
                // Everything up to "\E" (or the end) is literal text, anchors' characters included.
                const size_t end = p.find("\\E", i + 2);
                const size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i, stop - i));
                i = stop;
                continue;
            }
            if (d == 'A') {
                out.append(LINE_START);
                i += 2;
                continue;
            }
            if (d == 'z') {
                out.append(LINE_END);
                i += 2;
                continue;
            }
            if ((d == 'p' || d == 'P' || d == 'x') && i + 2 < p.size() && p[i + 2] == '{') {
                const size_t end = braced_end(p, i + 2);
                if (end == std::string_view::npos) return std::nullopt;
                out.append(p.substr(i, end - i));
                i = end;
                continue;
            }
            const size_t width = 1 + char_width_at(p, i + 1);
            out.append(p.substr(i, width));
            i += width;
            continue;
        }
        if (c == '[') {
            const size_t end = class_end(p, i);
            if (end == std::string_view::npos) return std::nullopt;
            out.append(p.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '^') {
            out.append(LINE_START);
            ++i;
            continue;
        }
        if (c == '$') {
            out.append(LINE_END);
            ++i;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

// ---- NoteMatcher ----

struct NoteMatcher::Plan {
    std::string pattern;
    std::optional<std::string> filter_pattern;
    RE2::Options options;
    RE2::Options filter_options;
    // A case-sensitive literal query is found byte for byte, which is exactly what its escaped
    // pattern matches, without the engine.
    std::optional<std::string> literal;
    // A literal query without line ends or carriage returns never matches across a line end, nor
    // empty text, so its matches over the whole text are exactly those of the single lines.
    bool direct = false;
};

NoteMatcher::NoteMatcher(std::shared_ptr<const Plan> plan) : plan_(std::move(plan)) {
    if (plan_->literal) return;
    exact_ = std::make_unique<RE2>(plan_->pattern, plan_->options);
    if (plan_->filter_pattern) {
        filter_ = std::make_unique<RE2>(*plan_->filter_pattern, plan_->filter_options);
        if (!filter_->ok()) filter_.reset();
    }
}

NoteMatcher::NoteMatcher(NoteMatcher&&) noexcept = default;
NoteMatcher& NoteMatcher::operator=(NoteMatcher&&) noexcept = default;
NoteMatcher::~NoteMatcher() = default;

Result<NoteMatcher> NoteMatcher::create(std::string_view query, bool case_sensitive, bool use_regex) {
    auto plan = std::make_shared<Plan>();
    plan->pattern =
        use_regex ? std::string(query) : RE2::QuoteMeta(re2::StringPiece(query.data(), query.size()));
    plan->options.set_log_errors(false);
    plan->options.set_case_sensitive(case_sensitive);
    // The pattern is always compiled, also for a literal query, so that the engine's limits decide
    // what is accepted in every mode.
    RE2 check(plan->pattern, plan->options);
    if (!check.ok()) {
        return fail(std::string(INVALID_REGEX) + check.error());
    }
    plan->direct = !use_regex && query.find_first_of("\r\n") == std::string_view::npos;
    if (!use_regex && case_sensitive) {
        plan->literal = std::string(query);
    } else {
        plan->filter_pattern = whole_text_pattern(plan->pattern);
        plan->filter_options = plan->options;
        plan->filter_options.set_never_capture(true);
    }
    return NoteMatcher(std::move(plan));
}

NoteMatcher NoteMatcher::clone() const {
    return NoteMatcher(plan_);
}

bool NoteMatcher::scans_whole_text() const {
    return plan_->literal.has_value() || filter_ != nullptr;
}

namespace {

// One scan of one note's text: the counts and the recorded lines.
class ScanState {
public:
    // `crlf_line_ends` tells whether a carriage return before a line feed belongs to the line end (it
    // does in a note as read; a text whose line ends were made single line feeds has none left).
    ScanState(std::string_view text, bool crlf_line_ends, bool with_matches, uint64_t skip_lines,
              const std::optional<std::string>& literal, const RE2* exact)
        : text_(text),
          crlf_line_ends_(crlf_line_ends),
          with_matches_(with_matches),
          skip_lines_(skip_lines),
          literal_(literal),
          exact_(exact) {}

    // Visits the line that starts at `start` and whose text (without its line end) ends at `end`.
    void visit_line(size_t start, size_t end) {
        const std::string_view line = text_.substr(start, end - start);
        const bool keep = with_matches_ && result_.line_count >= skip_lines_ &&
                          result_.matches.size() < MAX_MATCHES_PER_HIT;
        uint64_t found = 0;
        if (!keep) {
            for_each_match(line, [&](size_t, size_t) { ++found; });
        } else {
            SearchMatch entry;
            Utf16Cursor cursor(line);
            for_each_match(line, [&](size_t s, size_t e) {
                ++found;
                const uint64_t from = cursor.units_at(s);
                entry.ranges.emplace_back(from, cursor.units_at(e));
            });
            if (found != 0) {
                entry.line = line_number_at(start);
                entry.line_text = std::string(line);
                entry.start = entry.ranges.front().first;
                entry.end = entry.ranges.front().second;
                result_.matches.push_back(std::move(entry));
            }
        }
        if (found != 0) {
            result_.occurrence_count += found;
            ++result_.line_count;
        }
    }

    // Visits the line that starts at `start` and returns where the next one starts (the text's size
    // after the last line).
    size_t visit_line_from(size_t start) {
        const void* lf = memchr(text_.data() + start, '\n', text_.size() - start);
        const size_t line_end =
            lf ? static_cast<size_t>(static_cast<const char*>(lf) - text_.data()) : text_.size();
        size_t content_end = line_end;
        if (crlf_line_ends_ && lf && content_end > start && text_[content_end - 1] == '\r') --content_end;
        visit_line(start, content_end);
        return lf ? line_end + 1 : text_.size();
    }

    // Direct scanning: the matches of the whole text arrive in order, and each is given to its line.
    void add_direct_match(size_t s, size_t e) {
        if (!open_ || s >= open_next_) {
            close_direct_line();
            open_start_ = line_start_of(s, open_ ? open_next_ : 0);
            const void* lf = memchr(text_.data() + s, '\n', text_.size() - s);
            open_next_ =
                lf ? static_cast<size_t>(static_cast<const char*>(lf) - text_.data()) + 1 : text_.size();
            open_end_ = lf ? open_next_ - 1 : text_.size();
            if (crlf_line_ends_ && lf && open_end_ > open_start_ && text_[open_end_ - 1] == '\r') --open_end_;
            open_ = true;
        }
        open_ranges_.emplace_back(s - open_start_, e - open_start_);
    }

    void close_direct_line() {
        if (open_ranges_.empty()) return;
        const bool keep = with_matches_ && result_.line_count >= skip_lines_ &&
                          result_.matches.size() < MAX_MATCHES_PER_HIT;
        if (keep) {
            const std::string_view line = text_.substr(open_start_, open_end_ - open_start_);
            SearchMatch entry;
            Utf16Cursor cursor(line);
            for (const auto& [s, e] : open_ranges_) {
                const uint64_t from = cursor.units_at(s);
                entry.ranges.emplace_back(from, cursor.units_at(e));
            }
            entry.line = line_number_at(open_start_);
            entry.line_text = std::string(line);
            entry.start = entry.ranges.front().first;
            entry.end = entry.ranges.front().second;
            result_.matches.push_back(std::move(entry));
        }
        result_.occurrence_count += open_ranges_.size();
        ++result_.line_count;
        open_ranges_.clear();
    }

    // The start of the line that holds `pos`, searching back no further than `floor` (a line start).
    size_t line_start_of(size_t pos, size_t floor) const {
        const void* lf = memrchr(text_.data() + floor, '\n', pos - floor);
        return lf ? static_cast<size_t>(static_cast<const char*>(lf) - text_.data()) + 1 : floor;
    }

    NoteScan take() { return std::move(result_); }

private:
    template <typename F>
    void for_each_match(std::string_view line, F&& on_match) const {
        if (literal_) {
            const std::string& needle = *literal_;
            size_t pos = 0;
            while (pos + needle.size() <= line.size()) {
                const char* hit = find_bytes(line.data() + pos, line.size() - pos, needle);
                if (!hit) break;
                const size_t s = static_cast<size_t>(hit - line.data());
                on_match(s, s + needle.size());
                pos = s + needle.size();
            }
            return;
        }
        // Leftmost-first, non-overlapping matches; an empty match right where the previous match
        // ended is not reported, and the search then moves on by one character.
        const re2::StringPiece piece(line.data(), line.size());
        size_t pos = 0;
        bool have_previous = false;
        size_t previous_end = 0;
        while (pos <= line.size()) {
            re2::StringPiece m;
            if (!exact_->Match(piece, pos, line.size(), RE2::UNANCHORED, &m, 1)) break;
            const size_t s = static_cast<size_t>(m.data() - line.data());
            const size_t e = s + m.size();
            if (s == e) {
                if (!(have_previous && previous_end == e)) on_match(s, e);
                pos = e < line.size() ? e + char_width_at(line, e) : line.size() + 1;
            } else {
                on_match(s, e);
                pos = e;
            }
            have_previous = true;
            previous_end = e;
        }
    }

    uint64_t line_number_at(size_t start) {
        for (; counted_to_ < start; ++counted_to_) {
            if (text_[counted_to_] == '\n') ++line_number_;
        }
        return line_number_;
    }

    std::string_view text_;
    bool crlf_line_ends_;
    bool with_matches_;
    uint64_t skip_lines_;
    const std::optional<std::string>& literal_;
    const RE2* exact_;
    NoteScan result_;
    size_t counted_to_ = 0;
    uint64_t line_number_ = 1;
    // The line of direct scanning that has matches not yet counted.
    bool open_ = false;
    size_t open_start_ = 0;
    size_t open_end_ = 0;
    size_t open_next_ = 0;
    std::vector<std::pair<size_t, size_t>> open_ranges_;
};

// The text with each carriage return that stands right before a line feed removed. Its lines are
// the note's lines without their line ends, in the same order, separated by single line feeds.
std::string without_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (;;) {
        const size_t cr = text.find("\r\n", from);
        if (cr == std::string_view::npos) break;
        out.append(text.substr(from, cr - from));
        from = cr + 1;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

NoteScan NoteMatcher::scan(std::string_view original, bool with_matches, uint64_t skip_lines,
                           Strategy strategy) const {
    if (strategy == Strategy::LineByLine || !scans_whole_text()) {
        ScanState state(original, true, with_matches, skip_lines, plan_->literal, exact_.get());
        for (size_t start = 0; start < original.size();) start = state.visit_line_from(start);
        return state.take();
    }
    // The line-safe expression treats only a line feed as a line end. A note with Windows line ends
    // is therefore scanned in a copy with single line feeds: its lines are the same texts with the
    // same numbers. Literals need no copy: their matches never touch a line end.
    std::string copy;
    std::string_view text = original;
    bool crlf_line_ends = true;
    if (!plan_->direct && !plan_->literal && memmem(original.data(), original.size(), "\r\n", 2) != nullptr) {
        copy = without_crlf(original);
        text = copy;
        crlf_line_ends = false;
    }
    ScanState state(text, crlf_line_ends, with_matches, skip_lines, plan_->literal, exact_.get());
    const size_t n = text.size();
    if (plan_->direct) {
        size_t pos = 0;
        while (pos < n) {
            size_t s = 0;
            size_t e = 0;
            if (plan_->literal) {
                const char* hit = find_bytes(text.data() + pos, n - pos, *plan_->literal);
                if (!hit) break;
                s = static_cast<size_t>(hit - text.data());
                e = s + plan_->literal->size();
            } else {
                re2::StringPiece m;
                if (!filter_->Match(re2::StringPiece(text.data(), n), pos, n, RE2::UNANCHORED, &m, 1)) break;
                s = static_cast<size_t>(m.data() - text.data());
                e = s + m.size();
            }
            state.add_direct_match(s, e);
            pos = e;
        }
        state.close_direct_line();
        return state.take();
    }
    // Candidates come from a search over the whole text; every line that a candidate touches is
    // then matched on its own, so lines without a candidate are never looked at one by one. The
    // search always resumes at a line start, after the lines already visited.
    size_t pos = 0;
    while (pos < n) {
        size_t first = 0;
        size_t last = 0;
        if (plan_->literal) {
            const char* hit = find_bytes(text.data() + pos, n - pos, *plan_->literal);
            if (!hit) break;
            first = static_cast<size_t>(hit - text.data());
            last = first + plan_->literal->size() - 1;
        } else {
            re2::StringPiece m;
            if (!filter_->Match(re2::StringPiece(text.data(), n), pos, n, RE2::UNANCHORED, &m, 1)) break;
            first = static_cast<size_t>(m.data() - text.data());
            last = m.empty() ? first : first + m.size() - 1;
        }
        size_t start = state.line_start_of(first, pos);
        if (start >= n) break;  // an empty match after the final line feed is in no line
        do {
            start = state.visit_line_from(start);
        } while (start < n && start <= last);
        pos = start;
    }
    return state.take();
}

// ---- The search over a vault ----

namespace {

// Up to this many threads read and match notes; the directory walk is shared among them too.
constexpr size_t MAX_SEARCH_THREADS = 12;
// Notes of one folder are handed out in groups of this many.
constexpr size_t NOTES_PER_BATCH = 32;
constexpr size_t INITIAL_READ_BUFFER = 64 * 1024;

// A folder's place in the walk: the position of each folder on the way down from the root among its
// parent's entries. Comparing these paths gives the order of a depth-first walk that enters each
// folder right after listing it.
struct WalkPlace {
    std::shared_ptr<const WalkPlace> parent;
    uint32_t index = 0;
    uint32_t depth = 0;
};

// Whether the entry `a_index` of folder `a` comes before entry `b_index` of folder `b` in the walk.
bool walk_order_less(const WalkPlace* a, uint32_t a_index, const WalkPlace* b, uint32_t b_index) {
    std::vector<uint32_t> pa{a_index};
    std::vector<uint32_t> pb{b_index};
    for (const WalkPlace* p = a; p && p->parent; p = p->parent.get()) pa.push_back(p->index);
    for (const WalkPlace* p = b; p && p->parent; p = p->parent.get()) pb.push_back(p->index);
    return std::lexicographical_compare(pa.rbegin(), pa.rend(), pb.rbegin(), pb.rend());
}

struct FoundNote {
    std::string key;
    std::string lower_key;
    std::shared_ptr<const WalkPlace> folder;
    uint32_t index = 0;
    uint64_t line_count = 0;
    uint64_t occurrence_count = 0;
};

bool result_order_less(const FoundNote& a, const FoundNote& b) {
    if (a.lower_key != b.lower_key) return a.lower_key < b.lower_key;
    return walk_order_less(a.folder.get(), a.index, b.folder.get(), b.index);
}

bool same_note(const FoundNote& a, const FoundNote& b) {
    return a.folder == b.folder && a.index == b.index;
}

// The first notes of the result in result order, with their recorded lines. A note that is not
// among the first ones when it is found can never become one later, so only a few notes are ever
// scanned a second time for their lines.
class LeadingHits {
public:
    bool admits(const FoundNote& note) {
        std::lock_guard lock(mutex_);
        return admits_locked(note);
    }

    void offer(const FoundNote& note, std::vector<SearchMatch> matches) {
        std::lock_guard lock(mutex_);
        if (!admits_locked(note)) return;
        auto at = std::upper_bound(best_.begin(), best_.end(), note, [](const FoundNote& a, const Entry& b) {
            return result_order_less(a, b.note);
        });
        best_.insert(at, Entry{note, std::move(matches)});
        if (best_.size() > MAX_HITS_WITH_MATCHES) best_.pop_back();
    }

    // The recorded lines of the note at `rank` in the sorted result.
    std::vector<SearchMatch> take(size_t rank, const FoundNote& note) {
        if (rank >= best_.size() || !same_note(best_[rank].note, note)) return {};
        return std::move(best_[rank].matches);
    }

private:
    struct Entry {
        FoundNote note;
        std::vector<SearchMatch> matches;
    };
    bool admits_locked(const FoundNote& note) const {
        return best_.size() < MAX_HITS_WITH_MATCHES || result_order_less(note, best_.back().note);
    }
    std::mutex mutex_;
    std::vector<Entry> best_;
};

// A listed folder, kept open while its notes are read so that each note is opened by its name alone.
class OpenFolder {
public:
    explicit OpenFolder(DIR* dir) : dir_(dir) {}
    ~OpenFolder() { closedir(dir_); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const { return dirfd(dir_); }

private:
    DIR* dir_;
};

// A folder still to be listed. Below the root it is named by its parent's open handle and its own
// name, never by a path text put together on the way down: a text can be read otherwise by the
// kernel than by this code, and the walk would then list some other folder at every level.
struct FolderTask {
    std::shared_ptr<OpenFolder> parent;  // none for the root
    std::string name;                    // the name in the parent; the root's path for the root
    std::string key_prefix;              // its vault-relative path followed by "/", empty for the root
    std::shared_ptr<const WalkPlace> place;
    bool is_root = false;
};

struct NoteFile {
    std::string name;
    std::string key;
    uint32_t index = 0;
};

struct NoteBatch {
    std::shared_ptr<OpenFolder> folder;
    std::shared_ptr<const WalkPlace> place;
    std::vector<NoteFile> notes;
};

// A file's bytes, read with as few system calls as possible into a buffer that is reused.
class ReadBuffer {
public:
    // Reads the open file to its end; false when reading fails or the file turns out to be no regular
    // file (replaced by a device since the folder was listed; checked once the file outgrows the
    // first buffer, which spares the check for the many small notes).
    bool read_all(int fd) {
        size_ = 0;
        bool checked = false;
        for (;;) {
            if (size_ == capacity_) {
                if (size_ != 0 && !checked) {
                    struct stat st {};
                    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
                    checked = true;
                }
                grow();
            }
            const ssize_t got = ::read(fd, data_.get() + size_, capacity_ - size_);
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) return true;
            size_ += static_cast<size_t>(got);
        }
    }
    std::string_view text() const { return {data_.get(), size_}; }

private:
    void grow() {
        const size_t capacity = capacity_ == 0 ? INITIAL_READ_BUFFER : capacity_ * 2;
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
        data_ = std::move(data);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> data_;
    size_t capacity_ = 0;
    size_t size_ = 0;
};

// The name of a folder entry as text: its bytes, or with each ill-formed sequence replaced.
std::string name_as_text(std::string_view name) {
    return text::is_valid_utf8(name) ? std::string(name) : text::to_valid_utf8(name);
}

enum class EntryType : uint8_t { Folder, File, Other };

EntryType entry_type(int dir_fd, const dirent* d) {
    switch (platform::kind_from_dirent(dir_fd, d)) {
        case platform::EntryKind::Directory:
            return EntryType::Folder;
        case platform::EntryKind::File:
            return EntryType::File;
        default:
            return EntryType::Other;
    }
}

// One search over one vault. The walk and the reading are shared by up to MAX_SEARCH_THREADS
// threads: a thread lists a folder, queues its sub-folders and its notes in batches, and takes
// batches before folders, so that only a few folders are open at a time.
class VaultSearch {
public:
    VaultSearch(const NoteMatcher& matcher, const std::optional<SearchPage>& page) : matcher_(matcher) {
        if (page) {
            page_paths_ = page->paths;
            std::sort(page_paths_.begin(), page_paths_.end());
            page_paths_.erase(std::unique(page_paths_.begin(), page_paths_.end()), page_paths_.end());
            offset_ = page->offset;
            paged_ = true;
        }
        const unsigned cores = std::thread::hardware_concurrency();
        max_threads_ = std::clamp<size_t>(cores == 0 ? 1 : cores, 1, MAX_SEARCH_THREADS);
    }

    std::vector<SearchHit> run(const std::filesystem::path& root) {
        folders_.push_back(FolderTask{nullptr, root.native(), "", std::make_shared<WalkPlace>(), true});
        pending_ = 1;
        workers_.emplace_back();
        work(workers_.front(), matcher_);
        for (std::thread& t : threads_) t.join();
        return assemble();
    }

private:
    struct Worker {
        ReadBuffer buffer;
        std::vector<FoundNote> found;
    };

    void work(Worker& worker, const NoteMatcher& matcher) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return !batches_.empty() || !folders_.empty() || pending_ == 0; });
            if (batches_.empty() && folders_.empty()) return;
            if (!batches_.empty()) {
                NoteBatch batch = std::move(batches_.back());
                batches_.pop_back();
                lock.unlock();
                for (const NoteFile& note : batch.notes) search_note(worker, matcher, batch, note);
                batch = NoteBatch{};
                lock.lock();
            } else {
                FolderTask folder = std::move(folders_.back());
                folders_.pop_back();
                lock.unlock();
                std::vector<FolderTask> sub_folders;
                std::vector<NoteBatch> batches;
                list_folder(folder, sub_folders, batches);
                lock.lock();
                pending_ += sub_folders.size() + batches.size();
                for (FolderTask& f : sub_folders) folders_.push_back(std::move(f));
                for (NoteBatch& b : batches) batches_.push_back(std::move(b));
                add_threads_locked();
                ready_.notify_all();
            }
            if (--pending_ == 0) ready_.notify_all();
        }
    }

    // Starts helpers while there is more queued work than threads to take it.
    void add_threads_locked() {
        const size_t queued = folders_.size() + batches_.size();
        while (threads_.size() + 1 < max_threads_ && queued > threads_.size() + 1) {
            workers_.emplace_back();
            Worker& worker = workers_.back();
            try {
                threads_.emplace_back([this, &worker] {
                    const NoteMatcher own = matcher_.clone();
                    work(worker, own);
                });
            } catch (const std::system_error&) {
                // Without another thread the ones already running do the work.
                workers_.pop_back();
                max_threads_ = threads_.size() + 1;
                return;
            }
        }
    }

    bool page_allows_folder(const std::string& key_prefix) const {
        if (!paged_) return true;
        auto at = std::lower_bound(page_paths_.begin(), page_paths_.end(), key_prefix);
        return at != page_paths_.end() && at->starts_with(key_prefix);
    }

    bool page_allows_note(const std::string& key) const {
        return !paged_ || std::binary_search(page_paths_.begin(), page_paths_.end(), key);
    }

    void list_folder(const FolderTask& task, std::vector<FolderTask>& sub_folders,
                     std::vector<NoteBatch>& batches) {
        // The root is followed when it is a link, as the caller named it; below it links are never
        // followed, also when a folder was replaced by one since it was listed.
        const int fd = task.is_root ? ::open(task.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                    : ::openat(task.parent->fd(), task.name.c_str(),
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return;  // walk errors are passed over
        DIR* dir = fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        auto folder = std::make_shared<OpenFolder>(dir);
        NoteBatch batch{folder, task.place, {}};
        uint32_t index = 0;
        for (;;) {
            errno = 0;
            const dirent* d = readdir(dir);
            if (d == nullptr) break;  // the end, or a read error after which nothing more is listed
            const std::string_view name = d->d_name;
            if (name == "." || name == "..") continue;
            ++index;
            if (name.front() == '.') continue;
            const EntryType type = entry_type(folder->fd(), d);
            if (type == EntryType::Folder) {
                std::string key_prefix = task.key_prefix + name_as_text(name) + "/";
                if (!page_allows_folder(key_prefix)) continue;
                auto place = std::make_shared<WalkPlace>(WalkPlace{task.place, index, task.place->depth + 1});
                sub_folders.push_back(
                    FolderTask{folder, std::string(name), std::move(key_prefix), std::move(place), false});
            } else if (type == EntryType::File && is_note_file_name(name)) {
                std::string key = task.key_prefix + name_as_text(name);
                if (!page_allows_note(key)) continue;
                batch.notes.push_back(NoteFile{std::string(name), std::move(key), index});
                if (batch.notes.size() == NOTES_PER_BATCH) {
                    batches.push_back(std::move(batch));
                    batch = NoteBatch{folder, task.place, {}};
                }
            }
        }
        if (!batch.notes.empty()) batches.push_back(std::move(batch));
        // Folders are taken from the back of the queue: reversing keeps the walk roughly in listing
        // order, which makes the first hits of the result likely to be found early.
        std::reverse(sub_folders.begin(), sub_folders.end());
        std::reverse(batches.begin(), batches.end());
    }

    void search_note(Worker& worker, const NoteMatcher& matcher, const NoteBatch& batch,
                     const NoteFile& note) {
        // O_NONBLOCK keeps a FIFO that replaced the note since the listing from blocking the open.
        const int fd = ::openat(batch.folder->fd(), note.name.c_str(),
                                O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) return;
        const bool read_ok = worker.buffer.read_all(fd);
        ::close(fd);
        if (!read_ok) return;
        const std::string_view text = worker.buffer.text();
        NoteScan counts = matcher.scan(text, false, 0);
        if (counts.line_count == 0) return;
        // Only a note that matches can appear in the result, so only such a note is checked for UTF-8.
        if (!text::is_valid_utf8(text)) return;
        FoundNote found{note.key,   text::to_lower(note.key), batch.place,
                        note.index, counts.line_count,        counts.occurrence_count};
        if (leading_.admits(found)) {
            NoteScan lines = matcher.scan(text, true, offset_);
            leading_.offer(found, std::move(lines.matches));
        }
        worker.found.push_back(std::move(found));
    }

    std::vector<SearchHit> assemble() {
        std::vector<FoundNote> all;
        for (Worker& w : workers_) {
            for (FoundNote& f : w.found) all.push_back(std::move(f));
        }
        std::sort(all.begin(), all.end(), result_order_less);
        std::vector<SearchHit> hits;
        hits.reserve(all.size());
        for (size_t rank = 0; rank < all.size(); ++rank) {
            FoundNote& f = all[rank];
            SearchHit hit;
            hit.title = note_title_from_path(f.key);
            hit.path = std::move(f.key);
            hit.matches = leading_.take(rank, f);
            hit.line_count = f.line_count;
            hit.occurrence_count = f.occurrence_count;
            hits.push_back(std::move(hit));
        }
        return hits;
    }

    const NoteMatcher& matcher_;
    std::vector<std::string> page_paths_;
    uint64_t offset_ = 0;
    bool paged_ = false;
    size_t max_threads_ = 1;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<FolderTask> folders_;
    std::vector<NoteBatch> batches_;
    size_t pending_ = 0;  // queued and running tasks
    std::deque<Worker> workers_;
    std::vector<std::thread> threads_;
    LeadingHits leading_;
};

}  // namespace

Result<std::vector<SearchHit>> run_vault_search(const std::filesystem::path& vault_root,
                                                std::string_view query, bool case_sensitive, bool use_regex,
                                                const std::optional<SearchPage>& page) {
    const std::string_view trimmed = text::trim(query);
    if (trimmed.empty()) return std::vector<SearchHit>{};
    NoteMatcher matcher = TRY(NoteMatcher::create(trimmed, case_sensitive, use_regex));
    if (page && page->paths.empty()) return std::vector<SearchHit>{};
    VaultSearch search(matcher, page);
    return search.run(vault_root);
}

}  // namespace lumaret::vault
