// Runs every walker of a vault once over the folder it is given, within a cap on its address space,
// and reports what each found: the search, the tree listing, the index walk and the change watch.
// With "nul" the folder's text gets a NUL appended, which the kernel reads as the folder itself
// while the walkers hold the longer text.
//
// Usage: walk_probe FOLDER CAP_MIB [nul]

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vault/note_walk.h"
#include "vault/search.h"
#include "vault/tree.h"
#include "vault/watcher.h"

using namespace lumaret;

namespace {

size_t tree_depth(const std::vector<TreeNode>& nodes) {
    size_t deepest = 0;
    for (const TreeNode& node : nodes) deepest = std::max(deepest, 1 + tree_depth(node.children));
    return deepest;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    std::string root_text = argv[1];
    if (argc > 3 && std::string(argv[3]) == "nul") root_text.push_back('\0');
    const std::filesystem::path root(root_text);
    // The sanitizers reserve far more address space than any cap a test can set.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlim_t cap = static_cast<rlim_t>(std::strtoull(argv[2], nullptr, 10)) << 20;
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
#endif

    auto hits = vault::run_vault_search(root, "needle", false, false, std::nullopt);
    std::printf("search %zu\n", hits.ok() ? hits->size() : 0);
    std::fflush(stdout);

    auto tree = vault::list_tree_entries(root, root);
    std::printf("tree %s %zu\n", tree.ok() ? "ok" : tree.message().c_str(),
                tree.ok() ? tree_depth(*tree) : 0);
    std::fflush(stdout);

    vault::SkippedNotes skipped;
    vault::WalkOptions options;
    options.threads = 4;
    auto notes = vault::walk_vault_notes(root, skipped, options);
    std::printf("index %zu\n", notes.ok() ? notes->size() : 0);
    std::fflush(stdout);

    auto watch = vault::TreeWatch::start(root, [](const vault::WatchNotice&) {});
    std::printf("watch %zu\n", watch.ok() ? (*watch)->watched_folders() : 0);
    std::printf("done\n");
    return 0;
}
