// Typed calls of the backup commands. They live beside `appApi` rather than in it: only the vault
// tools and the chooser's restore section use them.

import { call } from "./appApi";
import type { BackupEntry } from "./types";

export interface BackupsApi {
  listBackups(vaultPath: string): Promise<BackupEntry[]>;
  createBackup(vaultPath: string, automatic: boolean): Promise<BackupEntry>;
  // Both restores answer the path of the new folder they made.
  restoreBackup(vaultPath: string, id: string): Promise<string>;
  restoreBackupInto(vaultPath: string, id: string, parentPath: string): Promise<string>;
}

export const backupsApi: BackupsApi = {
  listBackups: (vaultPath) => call("list_backups", { vaultPath }),
  createBackup: (vaultPath, automatic) => call("create_backup", { vaultPath, automatic }),
  restoreBackup: async (vaultPath, id) => String(await call("restore_backup", { vaultPath, id })),
  restoreBackupInto: async (vaultPath, id, parentPath) =>
    String(await call("restore_backup_into", { vaultPath, id, parentPath })),
};
