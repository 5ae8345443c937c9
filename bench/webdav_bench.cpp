// Benchmark of the WebDAV listing: the walk of a remote tree against a real Apache with mod_dav
// beside `rclone lsf -R` of the same folder, and the parse of one large multistatus document beside
// `xmllint --stream --noout` of the same file.
//
//   webdav_bench tree FILES FOLDERS      starts Apache, writes the tree, times both walks
//   webdav_bench parse ENTRIES FILE      writes a listing of ENTRIES files to FILE, times its parse
//                                        and the peer's, and reports this process's peak memory
//
// The script bench/webdav.sh runs both and prints the ratios.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "peer_process.h"
#include "support/apache_dav.h"
#include "sync/propfind.h"
#include "sync/webdav.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace lumaret;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `f` the given number of times and keeps the shortest time in milliseconds, the one least
// disturbed by other load. The huge starting value loses to any real measurement.
template <typename F>
double best_of(int rounds, F&& f) {
    double best = 1e18;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        f();
        best = std::min(best, ms_since(start));
    }
    return best;
}

// Writes the files straight into the server's data folder rather than over HTTP, so only the
// listings involve requests. Files go round the folders in turn: with 3 folders, note 4 lands in
// folder 1. Server start and connection set-up stay outside the timed part.
int tree(int files, int folders) {
    test_support::ApacheDav server;
    if (!server.start()) {
        std::fprintf(stderr, "webdav_bench: %s\n", server.error().c_str());
        return 1;
    }
    for (int i = 0; i < files; ++i) {
        const auto path = server.data() / "Lumaret" / ("folder " + std::to_string(i % folders)) /
                          ("note " + std::to_string(i) + ".md");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "note " << i;
    }
    server.put_file("Lumaret/.keep", "");
    settings::VaultSyncConfig config;
    config.webdav_url = server.dav_url();
    config.webdav_remote_dir = "Lumaret";
    config.webdav_username = test_support::ApacheDav::USER;
    config.webdav_password = test_support::ApacheDav::PASSWORD;
    sync::ProgressReporter quiet;
    auto connection = sync::open_webdav_connection(config, quiet);
    if (!connection) return 1;
    size_t listed = 0;
    const double ours = best_of(3, [&] {
        // The containers are new in each round, so no walk begins with the results of the one
        // before. A failed listing ends the program, as its time would mean nothing.
        std::map<std::string, sync::RemoteEntry> remote;
        std::set<std::string> dirs, foreign;
        if (!sync::list_remote_tree(*connection, config, "", remote, dirs, foreign).ok()) std::exit(1);
        listed = remote.size();
    });
    // rclone expects the password in its own obscured form. The command's output ends in a
    // newline, which is cut off below. The environment variables then define the `:webdav:`
    // remote, with its root at the same folder our walk lists, and the empty config file keeps the
    // user's own rclone settings out.
    const std::string obscured = bench::peer_output({"rclone", "obscure", test_support::ApacheDav::PASSWORD});
    ::setenv("RCLONE_WEBDAV_URL", (server.dav_url() + "/Lumaret").c_str(), 1);
    ::setenv("RCLONE_WEBDAV_USER", test_support::ApacheDav::USER, 1);
    ::setenv("RCLONE_WEBDAV_PASS", obscured.substr(0, obscured.find('\n')).c_str(), 1);
    ::setenv("RCLONE_CONFIG", "/dev/null", 1);
    size_t peer_lines = 0;
    const double peer = best_of(3, [&] {
        const std::string out = bench::peer_output({"rclone", "lsf", "-R", "--files-only", ":webdav:"});
        // With --files-only rclone prints one line per file, so the newlines give its file count.
        // It is printed beside ours to show whether both walks saw the same files.
        peer_lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    });
    std::printf("files %zu\npeer_files %zu\nlist_ms %.1f\nrclone_ms %.1f\n", listed, peer_lines, ours, peer);
    return 0;
}

// Builds the document in memory, starting with the entry for the listed folder itself, and writes
// the same bytes to `file` for the peer. Our parse works on the string in memory, while the
// xmllint time also includes starting the process and reading the file.
int parse(int entries, const std::string& file) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus "
        "xmlns:d=\"DAV:\"><d:response><d:href>/dav/L/"
        "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype></"
        "d:prop><d:status>HTTP/1.1 "
        "200 OK</d:status></d:propstat></d:response>\n";
    for (int i = 0; i < entries; ++i) {
        xml += "<d:response><d:href>/dav/L/note%20" + std::to_string(i) +
               ".md</d:href><d:propstat><d:prop><d:getetag>\"" + std::to_string(1000000 + i) +
               "-5f3a\"</d:getetag><d:getlastmodified>Sat, 26 Dec 2026 10:00:00 GMT</d:getlastmodified>"
               "<d:resourcetype/></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
    }
    xml += "</d:multistatus>\n";
    std::ofstream(file, std::ios::binary) << xml;
    size_t count = 0;
    const double ours = best_of(3, [&] {
        auto listing = sync::parse_propfind_listing(xml, "/dav/L/");
        if (!listing) {
            std::fprintf(stderr, "webdav_bench: %s\n", listing.message().c_str());
            std::exit(1);
        }
        count = listing->size();
    });
    // Read after our parses and for this process alone, so xmllint's memory is not in it. The peak
    // does include the document string, and Linux reports it in KiB.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double peer = best_of(3, [&] { bench::peer_output({"xmllint", "--stream", "--noout", file}); });
    std::printf("entries %zu\nbytes %zu\nparse_ms %.1f\nxmllint_ms %.1f\npeak_rss_kib %ld\n", count,
                xml.size(), ours, peer, usage.ru_maxrss);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // An empty mode when no argument is given matches neither branch and falls through to the
    // usage text and exit code 2, as does a wrong number of arguments.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "tree" && argc == 4) return tree(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "parse" && argc == 4) return parse(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: webdav_bench tree FILES FOLDERS | parse ENTRIES FILE\n");
    return 2;
}
