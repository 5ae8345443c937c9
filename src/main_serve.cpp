// lumaret-serve: the back-end and the embedded front-end on the loopback interface, for the
// end-to-end tests and for development.
//
//   lumaret-serve [--port N] [--token-file FILE] [--update-host HOST[:PORT]] [--update-ca FILE]
//
// When ready it prints exactly one line, "lumaret-serve: http://127.0.0.1:PORT/#token=TOKEN", and
// runs until SIGINT or SIGTERM or until the page destroys its window; it then exits 0.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "lib/app_context.h"
#include "lib/dispatch.h"
#include "lib/events.h"
#include "shell/serve/serve_host.h"
#include "updater.h"
#include "vault/temp_sweep.h"

namespace {

constexpr int EXIT_STARTUP_FAILED = 101;
constexpr int EXIT_USAGE = 2;
constexpr auto SHUTDOWN_GRACE = std::chrono::seconds(5);

struct Arguments {
    uint16_t port = 0;
    std::string token_file;
};

// The update flags point the updater at a test feed and its certificate authority; the browser
// tests use them, and a build without an update host has no other way to ask a feed.
constexpr const char* USAGE =
    "usage: lumaret-serve [--port N] [--token-file FILE] [--update-host HOST[:PORT]] [--update-ca FILE]\n";

int usage(const char* message) {
    std::fprintf(stderr, "lumaret-serve: %s\n%s", message, USAGE);
    return EXIT_USAGE;
}

bool parse_port(std::string_view text, uint16_t& port) {
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Lets running commands finish for a moment, then leaves: a command that never ends must not keep
// the process alive after it was told to stop.
[[noreturn]] void leave() {
    auto done = std::async(std::launch::async, [] { lumaret::shutdown_command_runtime(); });
    done.wait_for(SHUTDOWN_GRACE);
    std::fflush(nullptr);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    std::string update_host;
    std::string update_ca;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool takes_value =
            arg == "--port" || arg == "--token-file" || arg == "--update-host" || arg == "--update-ca";
        if (takes_value && i + 1 >= argc) return usage("missing value");
        if (arg == "--port") {
            if (!parse_port(argv[++i], args.port)) return usage("--port takes a number from 0 to 65535");
        } else if (arg == "--token-file") {
            args.token_file = argv[++i];
        } else if (arg == "--update-host" || arg == "--update-ca") {
            // Test-only: the browser tests point the updater at a local feed and its CA.
            (arg == "--update-host" ? update_host : update_ca) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        } else {
            return usage("unknown argument");
        }
    }

    if (!update_host.empty()) {
        lumaret::updater::set_update_endpoint(
            update_host, update_ca.empty() ? std::nullopt : std::optional<std::filesystem::path>(update_ca));
    }

    // Signals are taken by one thread with sigwait, so every other thread runs with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (auto context = lumaret::build_app_context_on_startup_thread(); !context) {
        std::fprintf(stderr, "lumaret-serve: building the application context failed: %s\n",
                     context.message().c_str());
        return EXIT_STARTUP_FAILED;
    }

    // Temporary files of writes that a killed run left behind are swept once at start.
    (void)lumaret::vault::sweep_app_temp_files();

    auto token = args.token_file.empty() ? lumaret::shell::random_token()
                                         : lumaret::shell::read_token_file(args.token_file);
    if (!token) {
        std::fprintf(stderr, "lumaret-serve: %s\n", token.message().c_str());
        return EXIT_STARTUP_FAILED;
    }
    auto host = lumaret::shell::ServeHost::start({args.port, *token});
    if (!host) {
        std::fprintf(stderr, "lumaret-serve: %s\n", host.message().c_str());
        return EXIT_STARTUP_FAILED;
    }
    lumaret::install_event_sink((*host)->event_sink());

    std::thread([server = host->get(), signals] {
        int received = 0;
        sigwait(&signals, &received);
        server->request_stop();
    }).detach();

    const std::string ready = std::string(lumaret::shell::SERVE_READY_PREFIX) + (*host)->address() + "\n";
    std::fwrite(ready.data(), 1, ready.size(), stdout);
    std::fflush(stdout);

    (*host)->wait_until_stopped();
    leave();
}
