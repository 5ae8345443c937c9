// The update download beside curl and sha256sum on the same package from the same server.
//
//   update_bench HOST CA_FILE URL SHA256 WORK_DIR [RUNS]
//
// Times `download_and_install` (the fresh feed check, the download streamed to disk, the read-back
// digest; the hand-off to the installer replaced by a stub) and `curl -o` followed by `sha256sum`
// of the same file, and prints the medians, their ratio and this process's peak memory, which stays
// flat because the body is never held whole.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "peer_process.h"
#include "updater.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: update_bench HOST CA_FILE URL SHA256 WORK_DIR [RUNS]\n");
        return 2;
    }
    const std::string host = argv[1], ca = argv[2], url = argv[3], sha = argv[4];
    const std::filesystem::path work = argv[5];
    const int runs = argc >= 7 ? std::atoi(argv[6]) : 3;
    std::filesystem::create_directories(work / "tmp");

    lumaret::updater::UpdaterConfig config;
    config.host = host;
    config.ca_file = std::filesystem::path(ca);
    config.temp_root = work / "tmp";
    config.hand_off = [](const std::filesystem::path&) { return lumaret::Status(); };
    const std::string peer_file = (work / "peer.deb").string();

    std::vector<double> ours_ms, peer_ms;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        auto path = lumaret::updater::Updater(config).download_and_install(url, sha);
        ours_ms.push_back(ms_since(t0));
        if (!path.ok()) {
            std::fprintf(stderr, "download failed: %s\n", path.message().c_str());
            return 1;
        }
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(*path).parent_path(), ec);

        auto t1 = Clock::now();
        lumaret::bench::peer_output({"curl", "-s", "--cacert", ca, "-o", peer_file, url});
        std::string digest = lumaret::bench::peer_output({"sha256sum", peer_file});
        peer_ms.push_back(ms_since(t1));
        if (digest.rfind(sha, 0) != 0) {
            std::fprintf(stderr, "curl and sha256sum gave another digest: %s\n", digest.c_str());
            return 1;
        }
        std::filesystem::remove(peer_file, ec);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double a = median(ours_ms), b = median(peer_ms);
    std::printf("%-10s %12s %14s %7s %14s\n", "", "download ms", "curl+sha ms", "ratio", "download peak");
    std::printf("%-10s %12.1f %14.1f %7.2f %10ld KiB\n", "median", a, b, a / b, usage.ru_maxrss);
    return 0;
}
