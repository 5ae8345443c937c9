// Typed calls of the conflict and sync-journal commands. They live beside `appApi` rather than in
// it: only the sync runner, the sync dialog and the journal review use them.

import { call } from "./appApi";
import type { SyncConflict, SyncConflictDetail, SyncStateHealth } from "./types";

export type ConflictChoice = "original" | "copy" | "both";

export interface SyncApi {
  listSyncConflicts(vaultPath: string): Promise<SyncConflict[]>;
  readSyncConflict(vaultPath: string, id: string): Promise<SyncConflictDetail>;
  resolveSyncConflict(vaultPath: string, id: string, originalHash: string, copyHash: string, choice: ConflictChoice): Promise<void>;
  // Null when the journal is healthy; with a revision, repairs that revision first.
  syncStateHealth(vaultPath: string, repairRevision: string | null): Promise<SyncStateHealth | null>;
}

export const syncApi: SyncApi = {
  listSyncConflicts: (vaultPath) => call("list_sync_conflicts", { vaultPath }),
  readSyncConflict: (vaultPath, id) => call("read_sync_conflict", { vaultPath, id }),
  resolveSyncConflict: async (vaultPath, id, originalHash, copyHash, choice) => {
    await call("resolve_sync_conflict", { vaultPath, id, originalHash, copyHash, choice });
  },
  syncStateHealth: async (vaultPath, repairRevision) =>
    ((await call("sync_state_health", { vaultPath, repairRevision })) as SyncStateHealth | null) ?? null,
};
