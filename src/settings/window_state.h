#pragma once

// The main window's saved display mode, `window-state.json` in the configuration folder: whether the
// window was maximized and whether it was full screen. Position and size are never stored.
//
// The window host reads the mode once when it builds the window and gives every qualifying window
// event (a resize to a non-zero size, a close request) to a `WindowModeSaver`, which writes the file
// only when the mode changes.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "common/json.h"
#include "common/result.h"

namespace lumaret::settings {

inline constexpr std::string_view WINDOW_STATE_FILE_NAME = "window-state.json";
inline constexpr std::string_view WINDOW_MODE_SAVE_FAILED = "Could not save Lumaret window mode";

struct Mode {
    bool maximized = false;
    bool fullscreen = false;
    bool operator==(const Mode&) const = default;
};

// {"maximized":B,"fullscreen":B}
std::string window_mode_to_json(const Mode& mode);
// One JSON document in object or array form, both fields required.
Result<Mode> window_mode_from_json(std::string_view bytes);

// The mode stored in `config_dir`, or neither maximized nor full screen when the file is missing,
// unreadable or invalid. Nothing is reported either way.
Mode read_window_mode(const std::filesystem::path& config_dir);

// Creates `config_dir` when missing and replaces the file atomically. A failure writes
// WINDOW_MODE_SAVE_FAILED and a line end to standard error and is returned as well.
Status save_window_mode(const std::filesystem::path& config_dir, const Mode& mode);

// What the window answered, asked in this order right after a qualifying event.
struct WindowAnswers {
    bool minimized = false;
    bool fullscreen = false;
    bool maximized = false;
};

// The mode to store after an event: a minimized window keeps everything as saved, and a full-screen
// window keeps the maximized flag it had before it went full screen.
Mode next_window_mode(const Mode& saved, const WindowAnswers& window);

// Follows the main window's mode for as long as the window lives.
class WindowModeSaver {
public:
    WindowModeSaver(std::filesystem::path config_dir, Mode restored)
        : config_dir_(std::move(config_dir)), saved_(restored) {}

    // Called for each qualifying event once the three questions were answered. Writes the file when the
    // mode differs from the one last written; after a failed write the next event tries again.
    void observe(const WindowAnswers& window);

    Mode saved() const;

private:
    std::filesystem::path config_dir_;
    mutable std::mutex mutex_;
    Mode saved_;
};

}  // namespace lumaret::settings

namespace lumaret::json {

template <>
struct Record<settings::Mode> {
    using T = settings::Mode;
    static constexpr std::string_view name = "Mode";
    static constexpr std::string_view short_array = "struct Mode with 2 elements";
    static constexpr auto fields = std::make_tuple(field("maximized", &T::maximized, REQUIRED),
                                                   field("fullscreen", &T::fullscreen, REQUIRED));
};

}  // namespace lumaret::json
