/*
 * Keeps one process-wide set of path texts behind a mutex and matches them byte for byte, so
 * another spelling of the same path is not found.
 */
#include "lib/dialog_paths.h"

#include <mutex>
#include <set>

namespace lumaret {

namespace {

struct Registry {
    std::mutex mutex;
    // The transparent comparator lets `find` take a `string_view` without building a string.
    std::set<std::string, std::less<>> paths;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void remember_save_dialog_path(std::string path) {
    if (path.empty()) {
        return;
    }
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.paths.insert(std::move(path));
}

bool is_save_dialog_path(std::string_view path) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.paths.find(path) != r.paths.end();
}

void forget_save_dialog_paths_for_tests() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.paths.clear();
}

}  // namespace lumaret
