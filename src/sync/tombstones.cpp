/*
 * Reads, merges and stores the shared log of deletions as two maps from path to time, one for
 * files and one for folders. A fetch returns the parsed log together with the server file it came
 * from, and a push needs both: the log as merge base, the file for its tag and encryption state.
 * When a store is refused, the push waits, fetches again, merges and retries, so the log it
 * returns can hold more than the caller passed in.
 */
#include "sync/tombstones.h"

namespace lumaret::sync {

namespace {

constexpr int MAX_PUT_ATTEMPTS = 4;

bool has_control_character(std::string_view key) {
    // Read as unsigned, so the bytes of UTF-8 text, 0x80 and up, are not taken for negative values
    // and refused.
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

}  // namespace

Result<RemoteTombstones> remote_tombstones_from_json(std::string_view text) {
    auto log = json::read_text<RemoteTombstones>(text);
    if (!log) return log;
    // A NUL would cut a path short in every system call, so the deletion would hit another file.
    for (const TimeMap* map : {&log->files, &log->dirs}) {
        for (const auto& [key, time] : *map) {
            if (has_control_character(key)) return fail("a path holds a control character");
        }
    }
    return log;
}

std::string remote_tombstones_to_json(const RemoteTombstones& log) {
    return json::write_pretty(log);
}

Result<TombstonesFetch> fetch_remote_tombstones(WebDavConnection& connection, const VaultSyncConfig& config) {
    auto fetched = webdav_get_file(connection, config, REMOTE_TOMBSTONES_NAME);
    if (!fetched) return std::move(fetched).error();
    // An absent log is no error: the empty log without a state makes a later push send no tag.
    if (fetched->kind == FetchResult::Kind::Absent) return TombstonesFetch{};
    if (fetched->kind == FetchResult::Kind::TooLarge) {
        return fail(std::string(INVALID_TOMBSTONES) + "the log is too large");
    }
    auto log = remote_tombstones_from_json(fetched->file.bytes);
    if (!log) return fail(std::string(INVALID_TOMBSTONES) + log.message());
    return TombstonesFetch{std::move(log).value(), std::move(fetched->file)};
}

TimeMap merge_tombstones(const TimeMap& base, const TimeMap& ours, const TimeMap& theirs) {
    TimeMap result = theirs;
    for (const auto& [path, time] : ours) {
        const auto in_base = base.find(path);
        // An entry we did not change is no news from us. With a:5 in base and ours but gone from
        // theirs, adding it would bring back a deletion another device withdrew.
        if (in_base != base.end() && in_base->second == time) continue;
        // A missing path starts at 0, so the later time wins either way: ours 9 against theirs 4
        // gives 9.
        uint64_t& slot = result[path];
        slot = std::max(slot, time);
    }
    for (const auto& [path, time] : base) {
        if (ours.count(path) != 0) continue;
        const auto in_theirs = theirs.find(path);
        // Ours removed it (the file came back); a newer deletion by another device still stands.
        if (in_theirs != theirs.end() && in_theirs->second == time) result.erase(path);
    }
    return result;
}

Result<RemoteTombstones> push_remote_tombstones(WebDavConnection& connection, const VaultSyncConfig& config,
                                                const RemoteTombstones& base, const RemoteTombstones& ours,
                                                const std::optional<FetchedFile>& base_state) {
    RemoteTombstones current = ours;
    bool unchanged = ours.files == base.files && ours.dirs == base.dirs;
    bool bare_mode = false;
    std::optional<FetchedFile> state = base_state;
    for (int attempt = 0;; ++attempt) {
        const bool encrypted_there = state.has_value() && state->encrypted;
        // With encryption on, a log that is absent or held in plain form is stored even when
        // nothing changed.
        if (unchanged && (!config.e2e_enabled || encrypted_there)) return current;
        // Tested after the unchanged check, so a fourth refusal still succeeds if the fresh log
        // already holds our changes.
        if (attempt == MAX_PUT_ATTEMPTS) {
            return fail(
                "PUT " + std::string(REMOTE_TOMBSTONES_NAME) + " returned HTTP 412 after " +
                std::to_string(MAX_PUT_ATTEMPTS) +
                " attempts. Wait for other devices to finish syncing and retry. Keep the deletion log in "
                "place.");
        }
        const std::optional<std::string> tag = state ? std::optional<std::string>(state->etag) : std::nullopt;
        auto put = webdav_put_file(connection, config, REMOTE_TOMBSTONES_NAME,
                                   remote_tombstones_to_json(current), tag, bare_mode);
        if (!put) return std::move(put).error();
        if (!put->precondition_failed) return current;

        // The waits double: 20, 40, 80, then 160 ms.
        connection.sleep(std::chrono::milliseconds(20 << attempt));
        auto fresh = fetch_remote_tombstones(connection, config);
        if (!fresh) return std::move(fresh).error();

        // A server that refused a tag still naming the very same content may compare the header
        // text with the bare token it sent: the next attempt sends it unquoted.
        const bool same_bare = !bare_mode && state && fresh->state && state->bare_etag &&
                               fresh->state->bare_etag && state->etag == fresh->state->etag &&
                               state->encrypted == fresh->state->encrypted &&
                               state->bytes == fresh->state->bytes;
        // A refused bare attempt turns this off again, so the forms alternate while the content
        // stays the same.
        bare_mode = same_bare;
        if (fresh->state) {
            // Merged from the run's own base and ours, not from the previous round's result, so
            // entries withdrawn meanwhile do not linger.
            current.files = merge_tombstones(base.files, ours.files, fresh->log.files);
            current.dirs = merge_tombstones(base.dirs, ours.dirs, fresh->log.dirs);
        }
        unchanged = fresh->log.files == current.files && fresh->log.dirs == current.dirs;
        state = std::move(fresh->state);
    }
}

}  // namespace lumaret::sync
