/*
 * Keeps the window's fullscreen and maximized flags in a JSON file, folding each observed window
 * state into the last saved mode and rewriting the file only when the result differs.
 */
#include "settings/window_state.h"

#include <cstdio>

#include "platform/fs.h"
#include "vault/atomic_write.h"

namespace lumaret::settings {

namespace fs = std::filesystem;

std::string window_mode_to_json(const Mode& mode) {
    return json::write(mode);
}

Result<Mode> window_mode_from_json(std::string_view bytes) {
    return json::read_text<Mode>(bytes);
}

// A missing, unreadable or malformed file gives the default mode, not an error.
Mode read_window_mode(const fs::path& config_dir) {
    auto bytes = platform::read_whole_file(config_dir / WINDOW_STATE_FILE_NAME);
    if (!bytes.ok()) return Mode{};
    auto mode = window_mode_from_json(*bytes);
    return mode.ok() ? *mode : Mode{};
}

Status save_window_mode(const fs::path& config_dir, const Mode& mode) {
    Status written = platform::create_directories(config_dir);
    if (written.ok())
        written = vault::write_atomic(config_dir / WINDOW_STATE_FILE_NAME, window_mode_to_json(mode));
    if (!written.ok()) {
        // fputs stops at a NUL, so the constant must be NUL-terminated.
        std::fputs(WINDOW_MODE_SAVE_FAILED.data(), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    return written;
}

Mode next_window_mode(const Mode& saved, const WindowAnswers& window) {
    Mode next;
    next.fullscreen = window.minimized ? saved.fullscreen : window.fullscreen;
    // With saved maximized=true, a fullscreen window reporting maximized=false still yields true;
    // a minimized one changes neither flag.
    next.maximized = (window.minimized || window.fullscreen) ? saved.maximized : window.maximized;
    return next;
}

void WindowModeSaver::observe(const WindowAnswers& window) {
    std::lock_guard lock(mutex_);
    Mode next = next_window_mode(saved_, window);
    if (next == saved_) return;
    // After a failed write saved_ stays behind, so the next observation that differs from it tries
    // again.
    if (save_window_mode(config_dir_, next).ok()) saved_ = next;
}

Mode WindowModeSaver::saved() const {
    std::lock_guard lock(mutex_);
    return saved_;
}

}  // namespace lumaret::settings
