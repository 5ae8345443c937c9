#pragma once

// The shared deletion log `.lumaret_tombstones.json` at the remote root: every device of a remote
// folder records there what it deleted, and reads what the others deleted. It is merged, never
// overwritten: every store carries an entity-tag precondition, and a refused store is followed by a
// fresh read and a three-way merge against the run's base.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "sync/recorders.h"
#include "sync/webdav.h"

namespace lumaret::sync {

inline constexpr std::string_view INVALID_TOMBSTONES = "Invalid WebDAV deletion log: ";
inline constexpr std::string_view TOMBSTONES_CHANGED =
    "WebDAV deletion log changed during sync. Retry to merge changes.";

// Reads the log strictly: only "files" and "dirs" (each optional), non-negative integer times, and
// no key holding NUL or another control character. Errors are the JSON reader's texts (or the key
// refusal), without the "Invalid WebDAV deletion log" prefix.
Result<RemoteTombstones> remote_tombstones_from_json(std::string_view text);
// Two-space indented, "files" before "dirs".
std::string remote_tombstones_to_json(const RemoteTombstones& log);

struct TombstonesFetch {
    RemoteTombstones log;
    std::optional<FetchedFile> state;  // none: the log is absent on the server
};

Result<TombstonesFetch> fetch_remote_tombstones(WebDavConnection& connection, const VaultSyncConfig& config);

TimeMap merge_tombstones(const TimeMap& base, const TimeMap& ours, const TimeMap& theirs);

// Stores `ours`, merged with whatever other devices stored meanwhile; the log as stored or found.
Result<RemoteTombstones> push_remote_tombstones(WebDavConnection& connection, const VaultSyncConfig& config,
                                                const RemoteTombstones& base, const RemoteTombstones& ours,
                                                const std::optional<FetchedFile>& base_state);

}  // namespace lumaret::sync

namespace lumaret::json {

template <>
struct Record<sync::RemoteTombstones> {
    static constexpr std::string_view name = "RemoteTombstones";
    static constexpr auto fields =
        std::make_tuple(field("files", &sync::RemoteTombstones::files, FIELD_DEFAULT),
                        field("dirs", &sync::RemoteTombstones::dirs, FIELD_DEFAULT));
    // The log is written by other devices; a key this version does not know could carry a meaning it
    // would silently drop when it stores the log again.
    static constexpr bool deny_unknown_fields = true;
};

}  // namespace lumaret::json
