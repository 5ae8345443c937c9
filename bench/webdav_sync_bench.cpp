// Benchmark of whole WebDAV synchronisations against a real Apache with mod_dav (strong tags),
// beside rclone on the same folders:
//
//   webdav_sync_bench nochange FILES FOLDERS   a run with nothing to do after two priming runs,
//                                              beside `rclone check` of the same vault and remote
//   webdav_sync_bench upload FILES FOLDERS     the first upload into an empty remote folder, beside
//                                              `rclone copy` of the same vault into another one
//
// Each prints its timings (best of 3) and the requests that one run of ours sent. The script
// bench/webdav-sync.sh prints the ratios. rclone is a speed peer only: it sends no preconditions.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "peer_process.h"
#include "support/apache_dav.h"
#include "sync/webdav_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace lumaret;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "lumaret-sync-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Notes of about a kilobyte each, spread evenly over the folders.
void write_vault(const fs::path& vault, int files, int folders) {
    std::string body;
    for (int line = 0; line < 16; ++line) body += "A line of a generated note, long enough to matter.\n";
    for (int i = 0; i < files; ++i) {
        const fs::path path = vault / ("folder " + std::to_string(i % folders)) / ("note " + std::to_string(i) + ".md");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "# Note " << i << "\n\n" << body;
    }
}

struct Bench {
    test_support::ApacheDav server;
    sync::VaultSyncConfig config;

    bool start() {
        if (!server.start()) {
            std::fprintf(stderr, "webdav_sync_bench: %s\n", server.error().c_str());
            return false;
        }
        config.provider = "webdav";
        config.webdav_url = server.dav_url();
        config.webdav_username = test_support::ApacheDav::USER;
        config.webdav_password = test_support::ApacheDav::PASSWORD;
        config.sync_attachments = true;
        const std::string obscured = bench::peer_output({"rclone", "obscure", test_support::ApacheDav::PASSWORD});
        ::setenv("RCLONE_WEBDAV_URL", server.dav_url().c_str(), 1);
        ::setenv("RCLONE_WEBDAV_USER", test_support::ApacheDav::USER, 1);
        ::setenv("RCLONE_WEBDAV_PASS", obscured.substr(0, obscured.find('\n')).c_str(), 1);
        ::setenv("RCLONE_CONFIG", "/dev/null", 1);
        return true;
    }

    // When each phase of the last run began, in ms from its start.
    std::vector<std::pair<std::string, double>> phases;

    // One run of ours; exits on failure, since a failed run measures nothing.
    double run(const fs::path& vault) {
        auto start = Clock::now();
        phases.clear();
        sync::ProgressReporter progress([&](const sync::SyncProgress& p) {
            if (phases.empty() || phases.back().first != p.phase) phases.emplace_back(p.phase, ms_since(start));
        });
        auto connection = sync::open_webdav_connection(config, progress);
        if (!connection) std::exit(1);
        start = Clock::now();
        auto result = sync::sync_with_webdav(vault.string(), config, *connection);
        const double ms = ms_since(start);
        if (!result) {
            std::fprintf(stderr, "webdav_sync_bench: %s\n", result.message().c_str());
            std::exit(1);
        }
        return ms;
    }

    // The requests logged since `from`, by method, once a marker request sent now is logged too.
    std::map<std::string, size_t> requests_since(size_t from) {
        sync::VaultSyncConfig probe = config;
        probe.webdav_remote_dir = "bench-marker";
        sync::ProgressReporter quiet;
        auto connection = sync::open_webdav_connection(probe, quiet);
        if (connection) (void)sync::webdav_get_file(*connection, probe, "marker.md");
        std::map<std::string, size_t> out;
        for (size_t seen = server.log().size();; seen = server.log().size() + 1) {
            auto lines = server.wait_log(seen);
            bool marker = false;
            out.clear();
            for (size_t i = from; i < lines.size(); ++i) {
                if (lines[i].path.find("bench-marker") != std::string::npos) {
                    marker = true;
                } else {
                    ++out[lines[i].method];
                }
            }
            if (marker) return out;
        }
    }
};

void print_phases(const std::vector<std::pair<std::string, double>>& phases) {
    std::printf("phases");
    for (const auto& [phase, at] : phases) std::printf(" %s@%.0f", phase.c_str(), at);
    std::printf("\n");
}

void print_requests(const std::map<std::string, size_t>& requests) {
    size_t total = 0;
    std::string text;
    for (const auto& [method, n] : requests) {
        total += n;
        text += " " + method + "=" + std::to_string(n);
    }
    std::printf("requests %zu\nrequest_methods%s\n", total, text.c_str());
}

const std::vector<std::string> RCLONE_EXCLUDES = {"--exclude", ".lumaret/**", "--exclude", ".lumaret_tombstones.json"};

int nochange(int files, int folders) {
    Bench bench;
    if (!bench.start()) return 1;
    Scratch scratch;
    const fs::path vault = scratch.path() / "vault";
    write_vault(vault, files, folders);
    bench.config.webdav_remote_dir = "Check";
    // The first run uploads; Apache gives no tag on PUT, so the second reads every file once.
    bench.run(vault);
    bench.run(vault);
    double ours = 1e18;
    std::vector<std::pair<std::string, double>> best_phases;
    std::map<std::string, size_t> requests;
    for (int round = 0; round < 3; ++round) {
        const size_t before = bench.server.log().size();
        const double ms = bench.run(vault);
        if (ms < ours) best_phases = bench.phases;
        ours = std::min(ours, ms);
        requests = bench.requests_since(before);
    }
    double peer = 1e18;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> argv = {"rclone", "check", "--quiet", vault.string(), ":webdav:Check"};
        argv.insert(argv.end(), RCLONE_EXCLUDES.begin(), RCLONE_EXCLUDES.end());
        const auto start = Clock::now();
        bench::peer_output(argv);
        peer = std::min(peer, ms_since(start));
    }
    std::printf("files %d\nfolders %d\nsync_ms %.1f\nrclone_ms %.1f\n", files, folders, ours, peer);
    print_requests(requests);
    print_phases(best_phases);
    return 0;
}

int upload(int files, int folders) {
    Bench bench;
    if (!bench.start()) return 1;
    Scratch scratch;
    const fs::path vault = scratch.path() / "vault";
    write_vault(vault, files, folders);
    double ours = 1e18;
    std::map<std::string, size_t> requests;
    for (int round = 0; round < 3; ++round) {
        // A new remote folder is a new endpoint: every file is uploaded again.
        bench.config.webdav_remote_dir = "Ours" + std::to_string(round);
        const size_t before = bench.server.log().size();
        ours = std::min(ours, bench.run(vault));
        requests = bench.requests_since(before);
    }
    double peer = 1e18;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> argv = {"rclone", "copy", "--quiet", vault.string(),
                                         ":webdav:Peer" + std::to_string(round)};
        argv.insert(argv.end(), RCLONE_EXCLUDES.begin(), RCLONE_EXCLUDES.end());
        const auto start = Clock::now();
        bench::peer_output(argv);
        peer = std::min(peer, ms_since(start));
    }
    size_t copied = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(bench.server.data() / "Peer0", ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        copied += it->is_regular_file() ? 1 : 0;
    }
    std::printf("files %d\nfolders %d\nsync_ms %.1f\nrclone_ms %.1f\npeer_files %zu\n", files, folders, ours, peer,
                copied);
    print_requests(requests);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "nochange" && argc == 4) return nochange(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "upload" && argc == 4) return upload(std::atoi(argv[2]), std::atoi(argv[3]));
    std::fprintf(stderr, "usage: webdav_sync_bench nochange|upload FILES FOLDERS\n");
    return 2;
}
