// The AI context preview beside ripgrep on the same notes.
//
//   ai_bench generate VAULT NOTES       writes a generated vault of NOTES notes into VAULT
//   ai_bench compare VAULT QUESTION [RUNS]
//                                       times `preview_ai_context`'s work (the walk, reading, parsing
//                                       and scoring every note, and the JSON reply) and `rg -j1 -i -c`
//                                       counting the question's terms in the same notes, and prints the
//                                       medians, their ratio (goal: at most 4) and the peak memory of
//                                       each side
//
// Both sides read every Markdown note whole on one thread; the preview also parses each note and
// lower-cases its text, which ripgrep does not need to do.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ai.h"
#include "common/json.h"
#include "peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> WORDS = {
    "the",    "of",      "and",     "to",     "in",     "is",      "that",    "for",    "it",
    "as",     "was",     "with",    "be",     "by",     "on",      "not",     "this",   "are",
    "or",     "from",    "lorem",   "ipsum",  "dolor",  "sit",     "amet",    "garden", "recipe",
    "vault",  "search",  "index",   "sync",   "backup", "project", "Project", "idea",   "draft",
    "review", "meeting", "notes",   "budget", "Straße", "café",    "кот",     "дом",    "Ελληνικά",
    "日本語", "release", "roadmap", "design", "summary"};

int generate(const std::filesystem::path& root, int notes) {
    std::mt19937 rng(4242);
    for (int i = 0; i < notes; ++i) {
        const auto folder = root / ("area" + std::to_string(i % 25)) / ("topic" + std::to_string(i % 8));
        std::filesystem::create_directories(folder);
        std::string body;
        if (i % 5 == 0) body += "---\ntags: [" + WORDS[rng() % WORDS.size()] + ", notes]\n---\n";
        const int lines = 5 + static_cast<int>(rng() % 50);
        for (int l = 0; l < lines; ++l) {
            if (rng() % 10 == 0) body += "# ";
            const int words = static_cast<int>(rng() % 18);
            for (int w = 0; w < words; ++w) {
                if (w) body += ' ';
                body += WORDS[rng() % WORDS.size()];
            }
            body += '\n';
        }
        std::ofstream out(folder / (WORDS[rng() % WORDS.size()] + " " + std::to_string(i) + ".md"),
                          std::ios::binary);
        out << body;
    }
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long peak_kib(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_maxrss;
}

int compare(const std::filesystem::path& root, const std::string& question, int runs) {
    std::vector<std::string> argv = {"rg", "--no-config",     "--no-ignore", "-j1", "-i",
                                     "-c", "--fixed-strings", "--iglob",     "*.md"};
    for (const auto& term : lumaret::ai::question_terms(question)) argv.insert(argv.end(), {"-e", term});
    argv.push_back(root.string());

    auto ours = [&] {
        auto sources = lumaret::ai::build_context_preview(root, question, std::nullopt);
        if (!sources.ok()) {
            std::fprintf(stderr, "%s\n", sources.message().c_str());
            std::exit(1);
        }
        return lumaret::json::write(*sources).size();
    };
    ours();
    lumaret::bench::peer_output(argv);
    std::vector<double> ours_ms, rg_ms;
    size_t reply_bytes = 0;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        reply_bytes = ours();
        auto t1 = Clock::now();
        lumaret::bench::peer_output(argv);
        auto t2 = Clock::now();
        ours_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        rg_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    const double a = median(ours_ms);
    const double b = median(rg_ms);
    // The children's peak would include this process's memory at the time of the spawn, so the
    // script measures ripgrep's own peak apart.
    std::printf("%-10s %10s %10s %7s %14s %12s\n", "", "preview ms", "rg ms", "ratio", "preview peak",
                "reply bytes");
    std::printf("%-10s %10.1f %10.1f %7.2f %10ld KiB %12zu\n", "median", a, b, a / b, peak_kib(RUSAGE_SELF),
                reply_bytes);
    std::printf("%s\n", a / b <= 4.0 ? "the ratio is within 4" : "the ratio is above 4");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::atoi(argv[3]));
    if (argc >= 4 && std::string(argv[1]) == "compare") {
        return compare(argv[2], argv[3], argc >= 5 ? std::atoi(argv[4]) : 5);
    }
    std::fprintf(stderr, "usage: ai_bench generate VAULT NOTES | compare VAULT QUESTION [RUNS]\n");
    return 2;
}
