/*
 * Holds plain value records and, after them, compile-time tables that tie their members to JSON
 * keys. Command code fills a record and the JSON code follows its `fields` tuple to write the
 * text; reading goes the other way through the same tuple. The tables stand in the same order as
 * the structs, and records nest through their members, as NoteMeta does inside IndexScanResult. No
 * record checks its values, so a limit noted beside a member is kept by whoever fills it. A new
 * member needs a table entry too, since a struct compiles without one.
 */
#pragma once

// The records that commands hand back to the page, and the few small records the page hands in
// beside them. Each record's fields stand in the order of its JSON keys; `json::write(record)`
// writes it compactly and `json::read_record` / `json::read_text` read it (object or array form).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace lumaret {

// ---- Vault store ----

// One entry of the vault tree; folders carry their entries in `children` (always written, `[]` when
// there are none).
struct TreeNode {
    std::string name;
    std::string path;  // vault-relative, "/"-separated
    bool is_dir = false;
    // Plain text that nothing here ties to is_dir, so the code that fills the node must keep the
    // two in agreement: "dir" goes with is_dir true.
    std::string file_type;  // "dir", "md", "canvas", "image" or "attachment"
    // The initialiser makes an unfilled time 0; without it a default-built record would hold an
    // indeterminate number. The other numbers and flags have initialisers for the same reason.
    uint64_t modified_ms = 0;
    // std::vector accepts the element type while it is still being defined, which a plain TreeNode
    // member could not do. Each node owns its subtree, so copying a node copies everything beneath
    // it.
    std::vector<TreeNode> children;
    // Takes in `children`, so a comparison descends the whole subtree and the order of entries
    // counts: the same two files listed the other way round make unequal folders.
    bool operator==(const TreeNode&) const = default;
};

// A note's text as the page receives it.
struct NoteContent {
    std::string path;
    std::string content;
    uint64_t modified_ms = 0;
    bool operator==(const NoteContent&) const = default;
};

// One item of the trash. The id and the original path are separate, so two deletions of the same
// path can stand side by side under different ids.
struct TrashEntry {
    std::string id;
    // Marks the single entry, whereas DraftList gives only a number for the drafts that could not
    // be read.
    bool unreadable = false;
    std::string original_path;
    std::string name;
    uint64_t deleted_ms = 0;
    bool is_dir = false;
    bool operator==(const TrashEntry&) const = default;
};

// One saved earlier version of a note.
struct SnapshotInfo {
    std::string id;
    std::string rel_path;
    uint64_t timestamp_ms = 0;
    uint64_t size_bytes = 0;
    bool operator==(const SnapshotInfo&) const = default;
};

// One pending shared text: the share file's name and its content.
struct PendingShare {
    std::string id;
    std::string text;
    bool operator==(const PendingShare&) const = default;
};

// One item of a draft listing; a listing never carries the draft's content.
struct DraftInfo {
    std::string id;
    std::string revision;
    std::string path;
    // Signed, unlike modified_ms and deleted_ms, so a time before 1970 fits as a negative number:
    // one second before the epoch is -1000.
    int64_t updated = 0;  // Unix milliseconds
    bool operator==(const DraftInfo&) const = default;
};

// A failed file does not have to spoil the listing: three drafts read and one that failed make
// three items and an `unreadable` of 1.
struct DraftList {
    std::vector<DraftInfo> items;  // newest first
    uint64_t unreadable = 0;       // draft files whose reading failed
    bool operator==(const DraftList&) const = default;
};

// ---- Note index and search ----

struct HeadingItem {
    // One byte wide, so it holds 0 to 255. A wider number must be checked before it is stored
    // here, as the conversion wraps: 256 would become 0.
    uint8_t level = 0;
    std::string text;
    uint64_t line = 0;  // from 1
    bool operator==(const HeadingItem&) const = default;
};

// One link out of a note. Only the target is plain text that must be filled; the alias and the
// heading may be missing.
struct WikiLinkItem {
    std::string target;
    // An optional keeps "no alias" apart from an empty alias, which a plain string could not do.
    // The same goes for `heading`.
    std::optional<std::string> alias;
    std::optional<std::string> heading;
    uint64_t line = 0;
    std::string context;
    bool operator==(const WikiLinkItem&) const = default;
};

// One note's index entry; also the form in which the note index keeps it in its cache.
struct NoteMeta {
    // Because cached entries have this form too, a change to the members or their keys also
    // changes what stored entries must look like to be read back.
    std::string path;
    std::string title;
    std::vector<HeadingItem> headings;
    std::vector<WikiLinkItem> wikilinks;
    std::vector<std::string> tags;
    std::vector<std::string> aliases;
    // A list of pairs and not a map, so the order survives and a key that occurs twice can keep
    // both values. Looking up a key means walking the list.
    std::vector<std::pair<std::string, std::string>> frontmatter;  // key, value, in document order
    uint64_t modified_ms = 0;
    uint64_t word_count = 0;
    bool operator==(const NoteMeta&) const = default;
};

// The outcome of a scan of the notes. It is also the type of OpenedVault's `index`, so a change
// here alters the description of that reply as well.
struct IndexScanResult {
    std::vector<NoteMeta> notes;
    // A number of its own because the list below stops at 100 names and its length cannot stand
    // for the total: 250 skipped files need 250 here beside 100 names.
    uint64_t skipped_count = 0;
    std::vector<std::string> skipped_files;  // at most 100
    uint64_t reused = 0;
    bool operator==(const IndexScanResult&) const = default;
};

// The result of opening or creating a vault; `index` is always null (the page asks for the index
// separately).
struct OpenedVault {
    std::string path;
    std::string name;
    std::vector<TreeNode> tree;
    // Null means that no index is given, which differs from a present index whose list of notes is
    // empty.
    std::optional<IndexScanResult> index;
    bool operator==(const OpenedVault&) const = default;
};

// One matching line of a search hit. Offsets count UTF-16 code units from the start of `line_text`;
// `end` is exclusive; `start`/`end` repeat the first of `ranges`.
struct SearchMatch {
    uint64_t line = 0;
    std::string line_text;
    // Take a line made of one emoji above U+FFFF, a space and "cat", searched for "cat". The emoji
    // is two UTF-16 units and the space one, so start is 3 and end is 6. The UTF-8 byte positions
    // would be 5 and 8, so byte offsets must be converted before they are stored.
    uint64_t start = 0;
    uint64_t end = 0;
    // All hits on the line as start and exclusive end. "cat cat" searched for "cat" gives (0, 3)
    // and (4, 7) in one SearchMatch, with `start` 0 and `end` 3 above.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    bool operator==(const SearchMatch&) const = default;
};

// The matches within one note, one element per line and not per hit. Lines and occurrences are
// counted apart because a line with two ranges is one line but two occurrences.
struct SearchHit {
    std::string path;
    std::string title;
    std::vector<SearchMatch> matches;
    uint64_t line_count = 0;
    uint64_t occurrence_count = 0;
    bool operator==(const SearchHit&) const = default;
};

// The optional `page` argument of the search: the notes to search and the matching lines to skip
// in each.
struct SearchPage {
    std::vector<std::string> paths;
    // Counts lines, not hits, and the one number applies to every path: 20 passes over the first
    // 20 matching lines of each note, however many ranges those lines hold.
    uint64_t offset = 0;
    bool operator==(const SearchPage&) const = default;
};

// The source is the note in which the text stands. The note being mentioned is not in the record,
// so the receiver must already know which one it asked about.
struct UnlinkedMention {
    std::string source_path;
    std::string source_title;
    uint64_t line = 0;  // from 1
    std::string context;
    bool operator==(const UnlinkedMention&) const = default;
};

// ---- Synchronisation ----

struct SyncHistoryEntry {
    std::string id;
    std::string timestamp;  // a text, not a number
    std::string summary;
    bool operator==(const SyncHistoryEntry&) const = default;
};

// The summary of a synchronisation. `ok` starts as false, so a result that is handed back before
// it is filled in does not read as a success.
struct SyncResult {
    bool ok = false;
    std::string provider;
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    uint64_t deleted = 0;
    // Texts only; the contents and hashes of a conflict travel in a SyncConflictDetail.
    std::vector<std::string> conflicts;
    std::vector<std::string> preserved_edits;  // the key is left out while the list is empty
    std::vector<std::string> skipped_files;
    std::string message;
    uint64_t synced_at_ms = 0;
    bool operator==(const SyncResult&) const = default;
};

// (The registered conflict record itself, `sync::SyncConflict`, lives with its registry in
// sync/conflicts.h.)

struct SyncConflictDetail {
    // Not optional, so empty text alone does not show that the file is missing: an existing empty
    // file has empty text too. The test for a missing file is an empty `original_hash`.
    std::string original_text;
    // Null and empty text differ here: an empty copy is readable and gives "", while a copy that
    // is not text gives null.
    std::optional<std::string> copy_text;  // null when the copy is not readable as text
    std::string original_hash;             // empty when the file is missing
    std::string copy_hash;
    bool operator==(const SyncConflictDetail&) const = default;
};

// Tells where the synchronisation state came from. "empty" is a word to be stored like the other
// two; a default-built record holds "", which is none of the three.
struct SyncStateHealth {
    std::string source;  // "current", "verified" or "empty"
    std::string revision;
    bool operator==(const SyncStateHealth&) const = default;
};

// ---- Backups ----

struct BackupEntry {
    std::string id;
    // Signed, as DraftInfo::updated is, while the sizes and counts below are unsigned.
    int64_t created_ms = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    bool automatic = false;
    bool operator==(const BackupEntry&) const = default;
};

// ---- AI assistant ----

// One note offered as context for a question.
struct PreviewSource {
    std::string path;
    std::string title;
    std::string excerpt;
    float score = 0;  // written as null when not finite
    // A NaN score makes a record unequal even to its own copy, because NaN never equals itself.
    // AnswerSource behaves the same way.
    bool operator==(const PreviewSource&) const = default;
};

// One earlier turn of the chat.
struct AiChatMessage {
    // Free text as far as this record goes; a limit on the roles has to be applied by the code
    // that uses the message.
    std::string role;
    std::string content;
    bool operator==(const AiChatMessage&) const = default;
};

// Has the path, title and score of a PreviewSource but no excerpt, so an answer names its sources
// without carrying their text.
struct AnswerSource {
    std::string path;
    std::string title;
    float score = 0;
    bool operator==(const AnswerSource&) const = default;
};

// The sources stand beside the answer as a list; no member links a passage of the text to one of
// them.
struct AiAnswer {
    std::string answer;
    std::vector<AnswerSource> sources;
    bool operator==(const AiAnswer&) const = default;
};

// ---- Updater ----

struct UpdateInfo {
    std::string current_version;
    std::string latest_version;
    // Stored, not worked out from the two versions above, so whoever fills the record must set it
    // to agree with them.
    bool has_update = false;
    std::string notes;
    std::string download_url;
    std::string sha256;
    bool operator==(const UpdateInfo&) const = default;
};

// ---- JSON descriptions ----

template <>
struct json::Record<TreeNode> {
    // The specialisation may be written here under its qualified name because lumaret encloses
    // json. It must be declared before anything would instantiate Record for this type, so keep it
    // in the header with the struct.
    static constexpr std::string_view name = "TreeNode";
    // The order of the entries is the key order and the position in the array form, so moving one
    // changes both. `children` holds TreeNode again, so its elements go through this same table at
    // each level.
    static constexpr auto fields =
        std::make_tuple(json::field("name", &TreeNode::name, json::REQUIRED),
                        json::field("path", &TreeNode::path, json::REQUIRED),
                        json::field("is_dir", &TreeNode::is_dir, json::REQUIRED),
                        json::field("file_type", &TreeNode::file_type, json::REQUIRED),
                        json::field("modified_ms", &TreeNode::modified_ms, json::REQUIRED),
                        json::field("children", &TreeNode::children, json::REQUIRED));
};

// The table names no value types; the member pointers carry them. Changing a member's type in the
// struct therefore changes what the page receives without an edit here.
template <>
struct json::Record<NoteContent> {
    static constexpr std::string_view name = "NoteContent";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &NoteContent::path, json::REQUIRED),
                        json::field("content", &NoteContent::content, json::REQUIRED),
                        json::field("modified_ms", &NoteContent::modified_ms, json::REQUIRED));
};

// Only the entry ties a key to its member. Several members here share the string type, so two
// swapped pointers would still compile and would exchange their values silently.
template <>
struct json::Record<TrashEntry> {
    static constexpr std::string_view name = "TrashEntry";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &TrashEntry::id, json::REQUIRED),
                        json::field("unreadable", &TrashEntry::unreadable, json::REQUIRED),
                        json::field("original_path", &TrashEntry::original_path, json::REQUIRED),
                        json::field("name", &TrashEntry::name, json::REQUIRED),
                        json::field("deleted_ms", &TrashEntry::deleted_ms, json::REQUIRED),
                        json::field("is_dir", &TrashEntry::is_dir, json::REQUIRED));
};

template <>
struct json::Record<SnapshotInfo> {
    static constexpr std::string_view name = "SnapshotInfo";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &SnapshotInfo::id, json::REQUIRED),
                        json::field("rel_path", &SnapshotInfo::rel_path, json::REQUIRED),
                        json::field("timestamp_ms", &SnapshotInfo::timestamp_ms, json::REQUIRED),
                        json::field("size_bytes", &SnapshotInfo::size_bytes, json::REQUIRED));
};

template <>
struct json::Record<PendingShare> {
    static constexpr std::string_view name = "PendingShare";
    static constexpr auto fields = std::make_tuple(json::field("id", &PendingShare::id, json::REQUIRED),
                                                   json::field("text", &PendingShare::text, json::REQUIRED));
};

// The key `updated` has no "_ms" ending, though its unit is milliseconds like that of the keys
// which have one.
template <>
struct json::Record<DraftInfo> {
    static constexpr std::string_view name = "DraftInfo";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &DraftInfo::id, json::REQUIRED),
                        json::field("revision", &DraftInfo::revision, json::REQUIRED),
                        json::field("path", &DraftInfo::path, json::REQUIRED),
                        json::field("updated", &DraftInfo::updated, json::REQUIRED));
};

// The elements of `items` are records themselves and need the DraftInfo table above.
template <>
struct json::Record<DraftList> {
    static constexpr std::string_view name = "DraftList";
    static constexpr auto fields =
        std::make_tuple(json::field("items", &DraftList::items, json::REQUIRED),
                        json::field("unreadable", &DraftList::unreadable, json::REQUIRED));
};

// `line` passes a further argument, "usize", as do `line` in WikiLinkItem and `word_count` in
// NoteMeta. The `line` keys of SearchMatch and UnlinkedMention do not, although all these members
// are uint64_t.
template <>
struct json::Record<HeadingItem> {
    static constexpr std::string_view name = "HeadingItem";
    static constexpr auto fields =
        std::make_tuple(json::field("level", &HeadingItem::level, json::REQUIRED),
                        json::field("text", &HeadingItem::text, json::REQUIRED),
                        json::field("line", &HeadingItem::line, json::REQUIRED, "usize"));
};

// OPTIONAL_STRING goes with the std::optional<std::string> members of these records: the two here
// and `copy_text` in SyncConflictDetail.
template <>
struct json::Record<WikiLinkItem> {
    static constexpr std::string_view name = "WikiLinkItem";
    static constexpr auto fields =
        std::make_tuple(json::field("target", &WikiLinkItem::target, json::REQUIRED),
                        json::field("alias", &WikiLinkItem::alias, json::OPTIONAL_STRING),
                        json::field("heading", &WikiLinkItem::heading, json::OPTIONAL_STRING),
                        json::field("line", &WikiLinkItem::line, json::REQUIRED, "usize"),
                        json::field("context", &WikiLinkItem::context, json::REQUIRED));
};

// One table serves both the page and the cache, so a key renamed for one is renamed for the other.
template <>
struct json::Record<NoteMeta> {
    static constexpr std::string_view name = "NoteMeta";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &NoteMeta::path, json::REQUIRED),
                        json::field("title", &NoteMeta::title, json::REQUIRED),
                        json::field("headings", &NoteMeta::headings, json::REQUIRED),
                        json::field("wikilinks", &NoteMeta::wikilinks, json::REQUIRED),
                        json::field("tags", &NoteMeta::tags, json::REQUIRED),
                        json::field("aliases", &NoteMeta::aliases, json::REQUIRED),
                        json::field("frontmatter", &NoteMeta::frontmatter, json::REQUIRED),
                        json::field("modified_ms", &NoteMeta::modified_ms, json::REQUIRED),
                        json::field("word_count", &NoteMeta::word_count, json::REQUIRED, "usize"));
};

template <>
struct json::Record<IndexScanResult> {
    static constexpr std::string_view name = "IndexScanResult";
    static constexpr auto fields =
        std::make_tuple(json::field("notes", &IndexScanResult::notes, json::REQUIRED),
                        json::field("skipped_count", &IndexScanResult::skipped_count, json::REQUIRED),
                        json::field("skipped_files", &IndexScanResult::skipped_files, json::REQUIRED),
                        json::field("reused", &IndexScanResult::reused, json::REQUIRED));
};

// `index` is the one key here that is not REQUIRED: text without it leaves the member at its
// default, null.
template <>
struct json::Record<OpenedVault> {
    static constexpr std::string_view name = "OpenedVault";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &OpenedVault::path, json::REQUIRED),
                        json::field("name", &OpenedVault::name, json::REQUIRED),
                        json::field("tree", &OpenedVault::tree, json::REQUIRED),
                        json::field("index", &OpenedVault::index, json::FIELD_DEFAULT));
};

// The first range is written twice, in `start`/`end` and in `ranges`. Nothing here compares them,
// so they must already agree when the record is filled.
template <>
struct json::Record<SearchMatch> {
    static constexpr std::string_view name = "SearchMatch";
    static constexpr auto fields =
        std::make_tuple(json::field("line", &SearchMatch::line, json::REQUIRED),
                        json::field("line_text", &SearchMatch::line_text, json::REQUIRED),
                        json::field("start", &SearchMatch::start, json::REQUIRED),
                        json::field("end", &SearchMatch::end, json::REQUIRED),
                        json::field("ranges", &SearchMatch::ranges, json::REQUIRED));
};

template <>
struct json::Record<SearchHit> {
    static constexpr std::string_view name = "SearchHit";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &SearchHit::path, json::REQUIRED),
                        json::field("title", &SearchHit::title, json::REQUIRED),
                        json::field("matches", &SearchHit::matches, json::REQUIRED),
                        json::field("line_count", &SearchHit::line_count, json::REQUIRED),
                        json::field("occurrence_count", &SearchHit::occurrence_count, json::REQUIRED));
};

// This record comes in from the page. `offset` is REQUIRED, so the struct's 0 does not stand in
// for a missing key; a first page has to say 0 itself.
template <>
struct json::Record<SearchPage> {
    static constexpr std::string_view name = "SearchPage";
    static constexpr auto fields =
        std::make_tuple(json::field("paths", &SearchPage::paths, json::REQUIRED),
                        json::field("offset", &SearchPage::offset, json::REQUIRED));
};

template <>
struct json::Record<UnlinkedMention> {
    static constexpr std::string_view name = "UnlinkedMention";
    static constexpr auto fields =
        std::make_tuple(json::field("source_path", &UnlinkedMention::source_path, json::REQUIRED),
                        json::field("source_title", &UnlinkedMention::source_title, json::REQUIRED),
                        json::field("line", &UnlinkedMention::line, json::REQUIRED),
                        json::field("context", &UnlinkedMention::context, json::REQUIRED));
};

// The only record in this header with a `short_array` text. Its number repeats the count of
// fields, three, by hand, so adding or removing a field means changing the text too.
template <>
struct json::Record<SyncHistoryEntry> {
    static constexpr std::string_view name = "SyncHistoryEntry";
    static constexpr std::string_view short_array = "struct SyncHistoryEntry with 3 elements";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &SyncHistoryEntry::id, json::REQUIRED),
                        json::field("timestamp", &SyncHistoryEntry::timestamp, json::REQUIRED),
                        json::field("summary", &SyncHistoryEntry::summary, json::REQUIRED));
};

// `preserved_edits` needs both of its settings together. OMIT_EMPTY drops the key for an empty
// list, and FIELD_DEFAULT lets text without the key read back as an empty list. With REQUIRED, the
// writer's own output would lack a key that the reader asks for.
template <>
struct json::Record<SyncResult> {
    static constexpr std::string_view name = "SyncResult";
    static constexpr auto fields = std::make_tuple(
        json::field("ok", &SyncResult::ok, json::REQUIRED),
        json::field("provider", &SyncResult::provider, json::REQUIRED),
        json::field("uploaded", &SyncResult::uploaded, json::REQUIRED),
        json::field("downloaded", &SyncResult::downloaded, json::REQUIRED),
        json::field("deleted", &SyncResult::deleted, json::REQUIRED),
        json::field("conflicts", &SyncResult::conflicts, json::REQUIRED),
        json::field("preserved_edits", &SyncResult::preserved_edits, json::FIELD_DEFAULT, json::OMIT_EMPTY),
        json::field("skipped_files", &SyncResult::skipped_files, json::REQUIRED),
        json::field("message", &SyncResult::message, json::REQUIRED),
        json::field("synced_at_ms", &SyncResult::synced_at_ms, json::REQUIRED));
};

// Three of the keys are REQUIRED even when their text is empty; a missing original is told by an
// empty `original_hash`, not by an absent key.
template <>
struct json::Record<SyncConflictDetail> {
    static constexpr std::string_view name = "SyncConflictDetail";
    static constexpr auto fields =
        std::make_tuple(json::field("original_text", &SyncConflictDetail::original_text, json::REQUIRED),
                        json::field("copy_text", &SyncConflictDetail::copy_text, json::OPTIONAL_STRING),
                        json::field("original_hash", &SyncConflictDetail::original_hash, json::REQUIRED),
                        json::field("copy_hash", &SyncConflictDetail::copy_hash, json::REQUIRED));
};

template <>
struct json::Record<SyncStateHealth> {
    static constexpr std::string_view name = "SyncStateHealth";
    static constexpr auto fields =
        std::make_tuple(json::field("source", &SyncStateHealth::source, json::REQUIRED),
                        json::field("revision", &SyncStateHealth::revision, json::REQUIRED));
};

template <>
struct json::Record<BackupEntry> {
    static constexpr std::string_view name = "BackupEntry";
    static constexpr auto fields =
        std::make_tuple(json::field("id", &BackupEntry::id, json::REQUIRED),
                        json::field("created_ms", &BackupEntry::created_ms, json::REQUIRED),
                        json::field("files", &BackupEntry::files, json::REQUIRED),
                        json::field("bytes", &BackupEntry::bytes, json::REQUIRED),
                        json::field("automatic", &BackupEntry::automatic, json::REQUIRED));
};

// JSON has no number for NaN or infinity, hence the null for such a score. The text does not say
// which of them it was, so the value cannot be recovered from it.
template <>
struct json::Record<PreviewSource> {
    static constexpr std::string_view name = "PreviewSource";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &PreviewSource::path, json::REQUIRED),
                        json::field("title", &PreviewSource::title, json::REQUIRED),
                        json::field("excerpt", &PreviewSource::excerpt, json::REQUIRED),
                        json::field("score", &PreviewSource::score, json::REQUIRED));
};

// In the array form the role comes first and the content second. Both are strings, so a change of
// this order would not show as a type error; it would exchange the two.
template <>
struct json::Record<AiChatMessage> {
    static constexpr std::string_view name = "AiChatMessage";
    static constexpr auto fields =
        std::make_tuple(json::field("role", &AiChatMessage::role, json::REQUIRED),
                        json::field("content", &AiChatMessage::content, json::REQUIRED));
};

// Shares three keys with PreviewSource, but the tables are independent: a key renamed in one keeps
// its old name in the other.
template <>
struct json::Record<AnswerSource> {
    static constexpr std::string_view name = "AnswerSource";
    static constexpr auto fields =
        std::make_tuple(json::field("path", &AnswerSource::path, json::REQUIRED),
                        json::field("title", &AnswerSource::title, json::REQUIRED),
                        json::field("score", &AnswerSource::score, json::REQUIRED));
};

template <>
struct json::Record<AiAnswer> {
    static constexpr std::string_view name = "AiAnswer";
    static constexpr auto fields =
        std::make_tuple(json::field("answer", &AiAnswer::answer, json::REQUIRED),
                        json::field("sources", &AiAnswer::sources, json::REQUIRED));
};

// `has_update` is the only flag among texts. The versions and the hash pass through as given, with
// no check of their form at this point.
template <>
struct json::Record<UpdateInfo> {
    static constexpr std::string_view name = "UpdateInfo";
    static constexpr auto fields =
        std::make_tuple(json::field("current_version", &UpdateInfo::current_version, json::REQUIRED),
                        json::field("latest_version", &UpdateInfo::latest_version, json::REQUIRED),
                        json::field("has_update", &UpdateInfo::has_update, json::REQUIRED),
                        json::field("notes", &UpdateInfo::notes, json::REQUIRED),
                        json::field("download_url", &UpdateInfo::download_url, json::REQUIRED),
                        json::field("sha256", &UpdateInfo::sha256, json::REQUIRED));
};

}  // namespace lumaret
