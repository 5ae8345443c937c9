// What the file tree needs of the workspace, built from the controller. Every entry reads the
// controller at the moment it is called, so one host serves the whole life of the window.

import { appApi, type AppApi } from "../../api/appApi";
import type { Controller } from "../../state/controller";
import type { FileTreeHost } from "../tree/FileTree";

export function fileTreeHost(controller: Controller, api: AppApi = appApi): FileTreeHost {
  return {
    api,
    session: () => controller.queue.session(),
    autoUpdateLinks: () => controller.state.settings.auto_update_links,
    beginFileOperation: () => controller.beginFileOperation(),
    endFileOperation: () => controller.endFileOperation(),
    flushPendingWrites: async () => {
      await controller.queue.drain();
      await controller.flushWorkspace();
    },
    hasPendingEdits: (path) => controller.queue.changed(path),
    setQuietUntil: (time) => controller.quietFor(time - Date.now()),
    notify: (message, tone, actions) => controller.notice(message, tone, actions),
    refresh: () => controller.requestRefresh(),
    scheduleSync: (delay) => controller.scheduleSync(delay),
    onRenamed: (oldPath, newPath, isDir) => controller.onRenamed(oldPath, newPath, isDir),
    onDeleted: (path, isDir) => controller.onDeleted(path, isDir),
    // Only texts this interface holds need reading again; the refresh that follows re-indexes all.
    reloadNotes: (paths) => {
      for (const path of paths) {
        if (controller.state.texts.has(path) || controller.diskVersion(path) !== undefined) void controller.loadNote(path);
      }
    },
    onTextReplaced: (path, content) => controller.onTextReplaced(path, content),
    saveTextNow: (path, content, expected) => controller.saveTextNow(path, content, expected),
    openNote: (path, options) => void controller.openNote(path, options),
    createNoteInFolder: (folder) => controller.createNote({ folder }),
  };
}
