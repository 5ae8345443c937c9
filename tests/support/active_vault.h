#pragma once

// Making a folder the active vault the way opening it does, for tests and their helper programs
// that call commands which work only in the active vault.

#include <string>
#include <utility>

#include "vault/state.h"

namespace lumaret::test_support {

// Makes `path` (the text as the front-end would send it) the active vault; false when it cannot be.
inline bool activate_vault(const std::string& path) {
    auto active = vault::make_active_vault(path);
    return active.has_value() && vault::app_state().set_active(std::move(active)).ok();
}

}  // namespace lumaret::test_support
