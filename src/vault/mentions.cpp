#include "vault/mentions.h"

#include <optional>
#include <string>

#include "common/text.h"
#include "lib/mention_scan.h"
#include "parser.h"
#include "platform/fs.h"
#include "vault/note_walk.h"
#include "vault/paths.h"

namespace lumaret::vault {

namespace {

// Reads a note line by line: lines end at each line feed, a carriage return before it belongs to
// the line end, and a final line feed does not start an empty last line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    std::optional<std::string_view> next() {
        if (pos_ >= text_.size()) return std::nullopt;
        size_t end = text_.find('\n', pos_);
        const size_t next = end == std::string_view::npos ? text_.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text_.size();
        } else if (end > pos_ && text_[end - 1] == '\r') {
            --end;
        }
        const std::string_view line = text_.substr(pos_, end - pos_);
        pos_ = next;
        return line;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// The number of lines a front matter takes at the start of the note: one that opens with a "---"
// line and closes with a later "---" or "..." line, both lines included; 0 when there is none.
size_t front_matter_lines(std::string_view content) {
    LineReader reader(content);
    const auto first = reader.next();
    if (!first || text::trim(*first) != "---") return 0;
    size_t count = 1;
    while (const auto line = reader.next()) {
        ++count;
        const std::string_view t = text::trim(*line);
        if (t == "---" || t == "...") return count;
    }
    return 0;
}

enum class NoteOutcome : uint8_t { NoMention, Mention, Cancelled };

struct NoteScanner {
    std::string_view needle;
    uint64_t request_id;

    // Looks for the first mention in one note; `line` and `context` are set when there is one.
    NoteOutcome scan(std::string_view content, uint64_t& line, std::string& context) const {
        const size_t skipped = front_matter_lines(content);
        LineReader reader(content);
        bool in_code = false;
        size_t i = 0;
        for (; i < skipped; ++i) reader.next();
        for (; const auto raw = reader.next(); ++i) {
            if (i % MENTION_CHECK_LINES == 0 && !mention_scan_current(request_id))
                return NoteOutcome::Cancelled;
            const std::string_view start_trimmed = text::trim_start(*raw);
            // Either kind of fence marker opens or closes a code block; the two need not agree.
            if (start_trimmed.starts_with("```") || start_trimmed.starts_with("~~~")) {
                in_code = !in_code;
                continue;
            }
            if (in_code) continue;
            if (raw->find("[[") != std::string_view::npos) continue;
            if (text::to_lower(*raw).find(needle) == std::string::npos) continue;
            line = i + 1;
            context = std::string(text::trim(*raw));
            return NoteOutcome::Mention;
        }
        return NoteOutcome::NoMention;
    }
};

// The note's text, or nothing when it cannot be read or is not UTF-8.
std::optional<std::string> read_note_text(const std::filesystem::path& path) {
    auto file = platform::open_regular_for_read(path, /*no_follow=*/true);
    if (!file.ok()) return std::nullopt;
    auto bytes = platform::read_all_from(file->get());
    if (!bytes.ok() || !text::is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(bytes).value();
}

}  // namespace

std::vector<UnlinkedMention> scan_unlinked_mentions(const std::filesystem::path& vault_root,
                                                    std::string_view target_path,
                                                    std::string_view target_title, uint64_t request_id) {
    const std::string_view title = text::trim(target_title);
    if (text::scalar_count(title) < 2) return {};
    const std::string needle = text::to_lower(title);
    const NoteScanner scanner{needle, request_id};

    std::vector<UnlinkedMention> mentions;
    platform::DirWalk walk(vault_root);
    while (auto item = next_visible_entry(walk)) {
        if (!item->ok()) continue;
        if (!mention_scan_current(request_id)) return {};
        const platform::WalkEntry& entry = item->value();
        // The root is the vault folder itself, never one of its notes.
        if (entry.depth == 0 || entry.kind != platform::EntryKind::File || !is_note_file_name(entry.name))
            continue;
        std::string key = vault_relative_path(vault_root, entry.path);
        if (key == target_path) continue;
        const std::optional<std::string> content = read_note_text(entry.path);
        if (!content) continue;
        UnlinkedMention mention;
        switch (scanner.scan(*content, mention.line, mention.context)) {
            case NoteOutcome::Cancelled:
                return {};
            case NoteOutcome::NoMention:
                continue;
            case NoteOutcome::Mention:
                break;
        }
        mention.source_title = note_title_from_path(key);
        mention.source_path = std::move(key);
        mentions.push_back(std::move(mention));
        if (mentions.size() == MAX_UNLINKED_MENTIONS) return mentions;
    }
    return mentions;
}

}  // namespace lumaret::vault
