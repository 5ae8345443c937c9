// Times the vault tree listing (the work of `list_vault_tree`: the recursive listing and its JSON
// reply) over a vault folder, or generates the benchmark's vault.
//
//   tree_bench --generate DIR [FOLDERS] [FILES_PER_FOLDER]   makes the vault (default 5000 x 20)
//   tree_bench VAULT [RUNS]                                   lists it RUNS times (default 5)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "settings/replies.h"
#include "vault/tree.h"

namespace {

// The peak resident set of this process in KiB, as the kernel reports it.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

size_t count_nodes(const std::vector<lumaret::TreeNode>& nodes) {
    size_t n = nodes.size();
    for (const auto& node : nodes) n += count_nodes(node.children);
    return n;
}

// 50 top folders, each with its own files and (folders / 50 - 1) subfolders, so that the vault has
// exactly `folders` folders below its root, each holding `files` files of the usual kinds.
int generate(const std::filesystem::path& dir, int folders, int files) {
    const char* kinds[] = {".md", ".md", ".md", ".md", ".md", ".md", ".md",     ".md",  ".md",  ".md",
                           ".md", ".md", ".md", ".md", ".md", ".md", ".canvas", ".png", ".pdf", ".json"};
    int top = 50;
    int per_top = folders / top;
    std::string body = "# Note\n\nSome text with a [[link]] and a #tag.\n";
    int made_folders = 0;
    for (int t = 0; t < top; ++t) {
        for (int s = 0; s < per_top; ++s) {
            std::filesystem::path folder = dir / ("Area " + std::to_string(t));
            if (s > 0) folder /= "Topic " + std::to_string(s);
            std::filesystem::create_directories(folder);
            ++made_folders;
            for (int f = 0; f < files; ++f) {
                std::string name = "Note " + std::to_string(f) + kinds[f % 20];
                int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd < 0) return 1;
                if (::write(fd, body.data(), body.size()) < 0) return 1;
                ::close(fd);
            }
        }
    }
    std::filesystem::create_directories(dir / ".lumaret/history");
    std::printf("generated %d folders with %d files each in %s\n", made_folders, files, dir.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--generate") {
        int folders = argc > 3 ? std::atoi(argv[3]) : 5000;
        int files = argc > 4 ? std::atoi(argv[4]) : 20;
        return generate(argv[2], folders, files);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VAULT [RUNS] | --generate DIR [FOLDERS] [FILES]\n", argv[0]);
        return 2;
    }
    std::filesystem::path vault = argv[1];
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<double> times;
    std::vector<double> listing_times;
    size_t nodes = 0, bytes = 0;
    for (int r = 0; r < runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        auto tree = lumaret::vault::list_tree_entries(vault, vault);
        if (!tree.ok()) {
            std::fprintf(stderr, "%s\n", tree.message().c_str());
            return 1;
        }
        auto listed = std::chrono::steady_clock::now();
        listing_times.push_back(std::chrono::duration<double, std::milli>(listed - start).count());
        std::string reply = lumaret::json::write(*tree);
        auto elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        times.push_back(elapsed);
        nodes = count_nodes(*tree);
        bytes = reply.size();
    }
    std::sort(times.begin(), times.end());
    std::sort(listing_times.begin(), listing_times.end());
    std::printf(
        "list_vault_tree: %zu nodes, reply %zu bytes, best %.1f ms (listing alone %.1f ms), median %.1f ms "
        "over %d "
        "runs, peak RSS %ld KiB\n",
        nodes, bytes, times.front(), listing_times.front(), times[times.size() / 2], runs, peak_rss_kib());
    return 0;
}
