#pragma once

// The files that the native save dialog handed back during this run. The window-shell hosts remember
// every path their save dialog returns; commands that write a file the user picked outside the vault
// (the text export) write only to one of these, so that a page can never name an arbitrary file of
// the user's to overwrite. The registry lives in memory only and is empty at every start.

#include <string>
#include <string_view>

namespace lumaret {

// Records a path exactly as the save dialog returned it. Safe to call from any thread.
void remember_save_dialog_path(std::string path);

// True when the save dialog returned exactly this path text during this run.
bool is_save_dialog_path(std::string_view path);

// Tests: forgets every remembered path.
void forget_save_dialog_paths_for_tests();

}  // namespace lumaret
