// Saves the settings over and over, each time with a new theme "theme-N", until it is killed. After
// the first save it prints "ready" so that the test kills it only once a settings file exists.

#include <cstdio>
#include <string>

#include "settings/settings_file.h"

int main() {
    using namespace lumaret::settings;
    AppSettings settings;
    settings.recent_vaults = {{"/home/u/Notes", "Notes", 1}};
    settings.sync_configs["/home/u/Notes"].webdav_password = std::string(2000, 'p');
    for (unsigned long i = 0;; ++i) {
        settings.theme = "theme-" + std::to_string(i);
        auto saved = save_settings_locked(settings);
        if (!saved.ok()) {
            std::fprintf(stderr, "%s\n", saved.message().c_str());
            return 1;
        }
        if (i == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
