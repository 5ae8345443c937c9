// Vault search beside ripgrep on the same notes.
//
//   search_bench generate VAULT NOTES   writes a generated vault of NOTES notes into VAULT
//   search_bench compare VAULT [RUNS]   times a literal, a case-insensitive and a regular-expression
//                                       query, each as `search_vault` does its work (the search and
//                                       the JSON reply) and as `rg` counting the matches of the same
//                                       files, and prints the medians, their ratios and the mean
//                                       processor time of each side
//
// ripgrep runs with `--no-ignore --iglob *.md --crlf`, which makes it read the files the search
// reads (it skips hidden entries and does not follow links by default, as the search does) and end
// lines where the search ends them. Both sides run warm, after one untimed run each.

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

#include "common/json.h"
#include "peer_process.h"
#include "vault/search.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> WORDS = {
    "the",      "of",     "and",    "to",       "in",      "is",      "that",    "for",    "it",     "as",
    "was",      "with",   "be",     "by",       "on",      "not",     "this",    "are",    "or",     "from",
    "at",       "which",  "but",    "have",     "an",      "they",    "you",     "were",   "her",    "there",
    "one",      "all",    "we",     "can",      "has",     "been",    "if",      "more",   "when",   "will",
    "lorem",    "ipsum",  "dolor",  "sit",      "amet",    "tempor",  "magna",   "aliqua", "garden", "recipe",
    "vault",    "search", "index",  "sync",     "backup",  "project", "Project", "idea",   "draft",  "review",
    "meeting",  "notes",  "budget", "schedule", "Straße",  "café",    "naïve",   "résumé", "кот",    "дом",
    "Ελληνικά", "日本語", "😀",      "release",  "roadmap", "design",  "summary", "todo",   "later",  "maybe"};

std::string make_line(std::mt19937& rng) {
    std::string line;
    switch (rng() % 12) {
        case 0:
            line = "# ";
            break;
        case 1:
            line = "- ";
            break;
        case 2:
            line = "- [ ] ";
            break;
        default:
            break;
    }
    const int words = static_cast<int>(rng() % 18);
    for (int w = 0; w < words; ++w) {
        if (w) line += ' ';
        const uint32_t r = rng() % 400;
        if (r == 0) {
            line += "[[" + WORDS[rng() % WORDS.size()] + "]]";
        } else if (r == 1) {
            line += std::to_string(2000 + rng() % 30) + "-0" + std::to_string(1 + rng() % 9) + "-1" +
                    std::to_string(rng() % 10);
        } else {
            line += WORDS[rng() % WORDS.size()];
        }
    }
    return line;
}

int generate(const std::filesystem::path& root, int notes) {
    std::mt19937 rng(12345);
    for (int i = 0; i < notes; ++i) {
        const auto folder = root / ("area" + std::to_string(i % 25)) / ("topic" + std::to_string(i % 8));
        std::filesystem::create_directories(folder);
        const bool crlf = i % 10 == 0;
        std::string body;
        const int lines = 5 + static_cast<int>(rng() % 50);
        for (int l = 0; l < lines; ++l) {
            body += make_line(rng);
            body += crlf ? "\r\n" : "\n";
        }
        std::ofstream out(folder / ("note " + std::to_string(i) + ".md"), std::ios::binary);
        out << body;
    }
    return 0;
}

struct Query {
    const char* label;
    std::string pattern;
    bool case_sensitive;
    bool use_regex;
};

// Processor time (user and system) of this process or of its waited-for children, in milliseconds.
double cpu_ms(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs `rg` with an argument vector and returns the sum of the counts it prints.
uint64_t run_rg(const std::vector<std::string>& argv) {
    const std::string out = lumaret::bench::peer_output(argv);
    uint64_t total = 0;
    for (size_t pos = 0; pos < out.size();) {
        const size_t nul = out.find('\0', pos);
        const size_t eol = out.find('\n', pos);
        if (nul == std::string::npos || eol == std::string::npos) break;
        total += std::strtoull(out.c_str() + nul + 1, nullptr, 10);
        pos = eol + 1;
    }
    return total;
}

int compare(const std::filesystem::path& root, int runs) {
    const std::vector<Query> queries = {
        {"literal", "meeting notes", true, false},
        {"case-insensitive", "project", false, false},
        {"regex", "[0-9]{4}-[0-9]{2}-[0-9]{2}", true, true},
    };
    std::printf("%-18s %10s %10s %7s %12s %12s %12s %12s\n", "query", "search ms", "rg ms", "ratio",
                "search cpu", "rg cpu", "occurrences", "rg matches");
    bool all_within = true;
    for (const Query& q : queries) {
        uint64_t ours_total = 0;
        auto ours = [&] {
            auto hits = lumaret::vault::run_vault_search(root, q.pattern, q.case_sensitive, q.use_regex,
                                                         std::nullopt);
            if (!hits.ok()) {
                std::fprintf(stderr, "%s\n", hits.message().c_str());
                std::exit(1);
            }
            const std::string reply = lumaret::json::write(*hits);
            ours_total = 0;
            for (const auto& h : *hits) ours_total += h.occurrence_count;
            return reply.size();
        };
        std::vector<std::string> argv = {"rg",
                                         "--no-config",
                                         "--no-ignore",
                                         "--iglob",
                                         "*.md",
                                         "--crlf",
                                         "--count-matches",
                                         "--null",
                                         q.case_sensitive ? "--case-sensitive" : "--ignore-case"};
        if (!q.use_regex) argv.push_back("--fixed-strings");
        argv.insert(argv.end(), {"--regexp", q.pattern, root.string()});
        uint64_t rg_total = 0;

        ours();
        rg_total = run_rg(argv);
        std::vector<double> ours_ms;
        std::vector<double> rg_ms;
        double ours_cpu = 0;
        double rg_cpu = 0;
        for (int r = 0; r < runs; ++r) {
            const double c0 = cpu_ms(RUSAGE_SELF);
            auto t0 = Clock::now();
            ours();
            auto t1 = Clock::now();
            const double c1 = cpu_ms(RUSAGE_SELF);
            const double k0 = cpu_ms(RUSAGE_CHILDREN);
            rg_total = run_rg(argv);
            auto t2 = Clock::now();
            rg_cpu += cpu_ms(RUSAGE_CHILDREN) - k0;
            ours_cpu += c1 - c0;
            ours_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            rg_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        }
        const double a = median(ours_ms);
        const double b = median(rg_ms);
        all_within = all_within && a <= b;
        std::printf("%-18s %10.1f %10.1f %7.2f %12.1f %12.1f %12llu %12llu\n", q.label, a, b, a / b,
                    ours_cpu / runs, rg_cpu / runs, static_cast<unsigned long long>(ours_total),
                    static_cast<unsigned long long>(rg_total));
    }
    std::printf("%s\n", all_within ? "every ratio is at most 1.0" : "some ratio is above 1.0");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "generate") return generate(argv[2], std::atoi(argv[3]));
    if (argc >= 3 && std::string(argv[1]) == "compare")
        return compare(argv[2], argc >= 4 ? std::atoi(argv[3]) : 7);
    std::fprintf(stderr, "usage: search_bench generate VAULT NOTES | compare VAULT [RUNS]\n");
    return 2;
}
