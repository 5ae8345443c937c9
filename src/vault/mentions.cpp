#include "vault/mentions.h"

#include <string>

#include "common/text.h"
#include "lib/mention_scan.h"
#include "parser.h"
#include "platform/fs.h"
#include "vault/note_walk.h"
#include "vault/paths.h"

namespace lumaret::vault {

namespace {

// The lines of a note: split at each line feed, a carriage return before it belonging to the line
// end, and no empty last line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) {
            end = text.size();
        } else if (end > start && text[end - 1] == '\r') {
            --end;
        }
        lines.push_back(text.substr(start, end - start));
        start = next;
    }
    return lines;
}

// The index of the first body line: past a front matter that opens with a "---" line and closes
// with a later "---" or "..." line; 0 when there is none.
size_t body_start(const std::vector<std::string_view>& lines) {
    if (lines.size() < 2 || text::trim(lines[0]) != "---") return 0;
    for (size_t k = 1; k < lines.size(); ++k) {
        const std::string_view t = text::trim(lines[k]);
        if (t == "---" || t == "...") return k + 1;
    }
    return 0;
}

enum class NoteOutcome : uint8_t { NoMention, Mention, Cancelled };

struct NoteScanner {
    std::string_view needle;
    uint64_t request_id;

    // Looks for the first mention in one note; `line` and `context` are set when there is one.
    NoteOutcome scan(std::string_view content, uint64_t& line, std::string& context) const {
        const std::vector<std::string_view> lines = split_lines(content);
        bool in_code = false;
        for (size_t i = body_start(lines); i < lines.size(); ++i) {
            if (i % MENTION_CHECK_LINES == 0 && !mention_scan_current(request_id))
                return NoteOutcome::Cancelled;
            const std::string_view raw = lines[i];
            const std::string_view start_trimmed = text::trim_start(raw);
            // Either kind of fence marker opens or closes a code block; the two need not agree.
            if (start_trimmed.starts_with("```") || start_trimmed.starts_with("~~~")) {
                in_code = !in_code;
                continue;
            }
            if (in_code) continue;
            if (raw.find("[[") != std::string_view::npos) continue;
            if (text::to_lower(raw).find(needle) == std::string::npos) continue;
            line = i + 1;
            context = std::string(text::trim(raw));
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
