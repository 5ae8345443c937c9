// Downloads an update and hands it to the desktop's package installer through GIO, in a process of
// its own, so that GIO reads the XDG folders of the environment the test prepared (it reads them once
// per process). Prints "ok PATH" or "error MESSAGE". With RECORD_FILE given, it then waits for the
// installer to write that file and prints how many children this process has: none, because the
// installer is not a child to be waited for (no zombie can be left behind).
//
// Usage: update_handoff_probe HOST CA_FILE TEMP_ROOT URL SHA256 [RECORD_FILE]

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "updater.h"

namespace {

// Processes whose parent is this one, running or ended.
int child_count() {
    int children = 0;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    while (dirent* d = ::readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + d->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after the last ")".
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) continue;
        if (ppid == ::getpid()) ++children;
    }
    ::closedir(proc);
    return children;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumaret;
    if (argc < 6) {
        std::fputs("usage: update_handoff_probe HOST CA_FILE TEMP_ROOT URL SHA256 [RECORD_FILE]\n", stderr);
        return 2;
    }
    updater::UpdaterConfig config;
    config.host = argv[1];
    config.ca_file = std::filesystem::path(argv[2]);
    config.temp_root = argv[3];
    auto result = updater::Updater(config).download_and_install(argv[4], argv[5]);
    std::printf("%s %s\n", result.ok() ? "ok" : "error",
                result.ok() ? result->c_str() : result.message().c_str());
    if (argc >= 7 && result.ok()) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(argv[6]) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::printf("children %d\n", child_count());
    }
    std::fflush(stdout);
    return 0;
}
