// Renaming a much-linked note beside ripgrep finding the notes that link to it.
//
//   rename_bench generate VAULT NOTES   writes NOTES notes in folders of 100, each with several wiki
//                                       links to other notes, and the note topics/hub.md that about
//                                       one note in fifty links to (by title, by path and by path
//                                       with ".md", some with an alias or a heading)
//   rename_bench compare VAULT [RUNS]   times, RUNS times each, `rename_entry` previewing the rename
//                                       of topics/hub.md, applying it with the previewed approval
//                                       (and applying it back, so every run starts from the same
//                                       vault), and `rg -l` listing the notes that hold such a link;
//                                       prints the medians and checks that both found the same notes
//
// The preview does the whole planning of a rename: it walks the vault, reads every note and runs the
// link rewriter over it. ripgrep only searches for one pattern, so it is the floor for that scan.
// The apply adds, per affected note, a verified history version and an atomic rewrite, each flushed
// to disk.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/json.h"
#include "lib/command_args.h"
#include "peer_process.h"

namespace {

namespace fs = std::filesystem;
namespace json = lumaret::json;
using Clock = std::chrono::steady_clock;

constexpr const char* HUB = "topics/hub.md";
constexpr const char* RENAMED = "topics/hub renamed.md";

const std::vector<std::string> WORDS = {"the",    "of",     "and",   "garden", "recipe", "vault",  "index",
                                        "sync",   "backup", "idea",  "draft",  "review", "notes",  "budget",
                                        "Straße", "café",   "кот",   "дом",    "日本語", "design", "summary",
                                        "todo",   "later",  "maybe", "hubris", "topics", "linked", "meeting"};

std::string note_path(size_t i) {
    return "f" + std::to_string(i / 100) + "/n" + std::to_string(i) + ".md";
}

std::string hub_link(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0:
            return "[[hub]]";
        case 1:
            return "[[topics/hub|the hub]]";
        case 2:
            return "[[topics/hub.md#Overview]]";
        default:
            return "[[ Hub ]]";
    }
}

std::string make_note(size_t i, size_t notes, std::mt19937& rng) {
    std::string text = "# Note " + std::to_string(i) + "\n\n";
    for (int line = 0; line < 12; ++line) {
        for (int w = 0; w < 10; ++w) text += WORDS[rng() % WORDS.size()] + " ";
        if (line % 2 == 0) {
            size_t other = rng() % notes;
            // Links by title, by path and by path with ".md", as people write them.
            switch (rng() % 3) {
                case 0:
                    text += "[[n" + std::to_string(other) + "]]";
                    break;
                case 1:
                    text += "[[" + note_path(other).substr(0, note_path(other).size() - 3) + "|see]]";
                    break;
                default:
                    text += "[[" + note_path(other) + "]]";
                    break;
            }
        }
        text += "\n";
    }
    if (rng() % 50 == 0) text += "Back to " + hub_link(rng) + ".\n";
    if (rng() % 10 == 0) text += "```\n[[n1]] inside a fence is no link\n```\n";
    return text;
}

int generate(const fs::path& vault, size_t notes) {
    std::mt19937 rng(20240611);
    fs::create_directories(vault / "topics");
    std::ofstream(vault / HUB) << "# Hub\n\n## Overview\n\nEverything starts here.\n";
    for (size_t i = 0; i < notes; ++i) {
        fs::path path = vault / note_path(i);
        if (i % 100 == 0) fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << make_note(i, notes, rng);
    }
    return 0;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs rg and answers the files it lists, relative to the vault.
std::set<std::string> run_rg(const fs::path& vault, const std::string& pattern) {
    const std::string out = lumaret::bench::peer_output(
        {"rg", "-l", "--no-ignore", "--iglob", "*.md", "-i", "-e", pattern, "."}, vault);
    std::set<std::string> files;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        if (line.starts_with("./")) line = line.substr(2);
        if (!line.empty()) files.insert(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return files;
}

struct Answer {
    bool ok = false;
    std::string body;
};

Answer rename_entry(const fs::path& vault, const std::string& from, const std::string& to, bool preview,
                    const json::Value* approved) {
    json::Value args{json::Object{}};
    args.set("vaultPath", vault.string());
    args.set("oldRelPath", from);
    args.set("newRelPath", to);
    args.set("updateLinks", true);
    args.set("previewOnly", preview);
    if (approved) args.set("approvedFiles", *approved);
    lumaret::CommandArgs command_args("rename_entry", args);
    auto result = lumaret::commands::cmd_rename_entry(command_args);
    if (!result) return Answer{false, result.message()};
    return Answer{true, std::move(result).value()};
}

int compare(const fs::path& vault, int runs) {
    // Links to the hub: [[hub]] by title (any case), [[topics/hub]] and [[topics/hub.md]], each
    // followed by an alias, a heading or the closing brackets. ripgrep cannot tell fences and code
    // spans apart; the generated notes hold none around such a link, so both must list the same.
    const std::string pattern = R"(\[\[\s*(topics/)?hub(\.md)?\s*(\||#|\]\]))";
    std::vector<double> preview_ms, apply_ms, rg_ms;
    std::set<std::string> ours, theirs;
    (void)run_rg(vault, pattern);  // warm the page cache for both
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        theirs = run_rg(vault, pattern);
        rg_ms.push_back(ms_since(start));

        start = Clock::now();
        Answer preview = rename_entry(vault, HUB, RENAMED, true, nullptr);
        preview_ms.push_back(ms_since(start));
        if (!preview.ok) {
            std::fprintf(stderr, "preview failed: %s\n", preview.body.c_str());
            return 1;
        }
        auto approved = lumaret::json::parse(preview.body);
        ours.clear();
        for (const auto& item : approved->as_array()) ours.insert(item.as_string());

        for (auto [from, to] : {std::pair{HUB, RENAMED}, std::pair{RENAMED, HUB}}) {
            Answer planned = rename_entry(vault, from, to, true, nullptr);
            auto list = lumaret::json::parse(planned.body);
            start = Clock::now();
            Answer applied = rename_entry(vault, from, to, false, &list.value());
            apply_ms.push_back(ms_since(start));
            if (!applied.ok) {
                std::fprintf(stderr, "apply failed: %s\n", applied.body.c_str());
                return 1;
            }
        }
    }
    std::vector<std::string> only_rg;
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_rg));
    std::vector<std::string> only_ours;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(only_ours));

    std::printf("linking notes: rename_entry %zu, rg -l %zu (only rg: %zu, only rename_entry: %zu)\n",
                ours.size(), theirs.size(), only_rg.size(), only_ours.size());
    const std::string heading = "median of " + std::to_string(runs) + " runs";
    std::printf("%-34s %10s\n", heading.c_str(), "ms");
    std::printf("%-34s %10.1f\n", "rg -l (the linking notes)", median(rg_ms));
    std::printf("%-34s %10.1f  (%.2f x rg)\n", "rename_entry preview", median(preview_ms),
                median(preview_ms) / median(rg_ms));
    std::printf("%-34s %10.1f  (%.1f ms per rewritten note)\n", "rename_entry apply", median(apply_ms),
                median(apply_ms) / static_cast<double>(std::max<size_t>(ours.size(), 1)));
    return only_ours.empty() && only_rg.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::stoul(argv[3]));
    if (argc >= 3 && std::string(argv[1]) == "compare")
        return compare(argv[2], argc >= 4 ? std::stoi(argv[3]) : 5);
    std::fprintf(stderr, "usage: rename_bench generate VAULT NOTES | compare VAULT [RUNS]\n");
    return 2;
}
