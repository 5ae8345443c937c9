// The vault change watcher beside `inotifywait -m -r` on the same tree:
//   * start-up: arming the recursive watch on a tree of many folders (ours: until `start` returns;
//     inotifywait: until it prints "Watches established.");
//   * latency: from a file write in a deep folder to the notice (our raw watch callback, our
//     debounced "vault-changed" event, and inotifywait's output line).
//
//   watcher_bench make-tree DIR FOLDERS     creates DIR with FOLDERS folders three levels deep
//   watcher_bench run DIR [ROUNDS]          measures and prints one table

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/events.h"
#include "vault/watcher.h"

// Measures two file watchers over one folder tree, or builds that tree. In run mode it collects
// the leaf folders, then times one program after the other: first how long each takes to arm, then
// how long a write in a leaf takes to be noticed. Our side reports through callbacks that bump a
// shared counter, while inotifywait runs as a child process whose two pipes are read against a
// deadline. Each measurement ends in the same summary of median, p90 and maximum, and a
// measurement that fails comes back as zeros. The tree has to be made first with more than 420
// folders, or there are no leaves to write in.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Stats {
    double median = 0;
    double p90 = 0;
    double max = 0;
};

// Takes its own copy, as it sorts the values. The index is the quantile times the count, rounded
// down and held to the last element: 40 values give indexes 20 and 36, while 5 values give 2 and
// 4, so with 5 rounds the p90 equals the maximum. No values give all zeros.
Stats stats_of(std::vector<double> values) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))];
    };
    return {at(0.5), at(0.9), values.back()};
}

// Folders as a three-level tree: top/mid/leaf, the leaves holding most of them.
std::vector<fs::path> tree_folders(const fs::path& root, size_t folders) {
    std::vector<fs::path> out;
    const size_t top = 20;
    const size_t mid = 20;
    // The 20 top and 400 mid folders come first, and the rest is shared among the 400 mids,
    // rounded up. For 5000 folders that is (5000 - 420 + 399) / 400 = 12 leaves per mid, room for
    // 5220 in all. The size checks in the loops then cut the list at exactly 5000. At 420 or fewer
    // there are no leaves.
    size_t leaf = folders > top + top * mid ? (folders - top - top * mid + top * mid - 1) / (top * mid) : 0;
    for (size_t a = 0; a < top && out.size() < folders; ++a) {
        fs::path pa = root / ("t" + std::to_string(a));
        out.push_back(pa);
        for (size_t b = 0; b < mid && out.size() < folders; ++b) {
            fs::path pb = pa / ("m" + std::to_string(b));
            out.push_back(pb);
            for (size_t c = 0; c < leaf && out.size() < folders; ++c) {
                out.push_back(pb / ("l" + std::to_string(c)));
            }
        }
    }
    return out;
}

int make_tree(const fs::path& root, size_t folders) {
    for (const fs::path& folder : tree_folders(root, folders)) {
        fs::create_directories(folder);
    }
    // A few application folders that both watchers see differently: ours leaves them alone.
    fs::create_directories(root / ".lumaret" / "history");
    fs::create_directories(root / ".git" / "objects");
    return 0;
}

// Starts at 1 for the root itself, which the iterator does not yield. Dot folders are counted
// here, so the figure can exceed the number of folders our watch reports.
size_t count_folders(const fs::path& root) {
    size_t n = 1;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // is_directory follows links, so a link to a folder has to be ruled out separately.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            ++n;
        }
    }
    return n;
}

// The deepest folders, where a change is hardest to see.
std::vector<fs::path> leaf_folders(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Depth counts from 0 for the root's direct children, so 2 means top/mid/leaf. Only the
        // leaf's own name is checked for a leading dot.
        if (it->is_directory(ec) && it.depth() == 2 && it->path().filename().string()[0] != '.') {
            out.push_back(it->path());
        }
    }
    return out;
}

void touch(const fs::path& file, size_t round) {
    std::ofstream(file, std::ios::trunc) << "round " << round << "\n";
}

// ---- ours ----

class Waiter {
public:
    void notify() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        cv_.notify_all();
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // Returns true at once if the count has already passed `seen`, and false if the timeout ends
    // first. The predicate also absorbs spurious wake-ups.
    bool wait_beyond(size_t seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return count_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    size_t count_ = 0;
};

// Turns each emitted event into one count, whatever its name or payload. It holds only a
// reference, so the Waiter must outlive it.
class Sink : public lumaret::EventSink {
public:
    explicit Sink(Waiter& waiter) : waiter_(waiter) {}
    void emit(std::string_view, std::string) override { waiter_.notify(); }
    void channel_send(std::string_view, std::string) override {}

private:
    Waiter& waiter_;
};

Stats our_startup(const fs::path& root, int rounds, size_t& watched) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        auto watch = lumaret::vault::TreeWatch::start(root, [](const lumaret::vault::WatchNotice&) {});
        // The time is taken before the result is checked, so neither the check nor the folder
        // count below is part of it.
        times.push_back(ms_since(start));
        if (!watch.ok()) {
            std::fprintf(stderr, "our watch failed: %s\n", watch.message().c_str());
            return {};
        }
        watched = (*watch)->watched_folders();
    }
    return stats_of(times);
}

Stats our_raw_latency(const fs::path& root, const std::vector<fs::path>& leaves, int rounds) {
    Waiter waiter;
    // One write can raise several notices, such as create and modify. The exchange lets only the
    // first one after arming through, so a round gets one count and the later ones are dropped.
    std::atomic<bool> armed{false};
    auto watch = lumaret::vault::TreeWatch::start(root, [&](const lumaret::vault::WatchNotice&) {
        if (armed.exchange(false)) {
            waiter.notify();
        }
    });
    if (!watch.ok()) {
        return {};
    }
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(20ms);
        size_t seen = waiter.count();
        // Armed before the clock starts and the file is written, or a fast notice would be dropped
        // and the round would time out.
        armed = true;
        auto start = Clock::now();
        // The prime step scatters the rounds over the tree instead of walking neighbours: with
        // 4800 leaves, rounds 0, 1 and 2 write in leaves 0, 3119 and 1438.
        touch(leaves[(i * 7919) % leaves.size()] / "note.md", i);
        // A round without a notice in 2 seconds adds no sample, so the summary covers only the
        // rounds that were answered.
        if (waiter.wait_beyond(seen, 2s)) {
            times.push_back(ms_since(start));
        }
    }
    return stats_of(times);
}

Stats our_event_latency(const fs::path& root, const std::vector<fs::path>& leaves, int rounds) {
    Waiter waiter;
    // The sink goes in before the watcher starts, so that no event is sent elsewhere.
    lumaret::replace_event_sink_for_tests(std::make_shared<Sink>(waiter));
    auto watcher = lumaret::vault::VaultWatcher::start(root, root.string());
    std::vector<double> times;
    if (watcher) {
        for (int i = 0; i < rounds; ++i) {
            // Let any earlier event pass, then start from a random point of the 250 ms tick.
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + (i * 37) % 250));
            size_t seen = waiter.count();
            auto start = Clock::now();
            touch(leaves[(i * 104729) % leaves.size()] / "event.md", i);
            if (waiter.wait_beyond(seen, 2s)) {
                times.push_back(ms_since(start));
            }
        }
        // The watcher stops before the sink is taken out, and the sink goes before `waiter` leaves
        // scope, since the sink refers to it.
        watcher->stop();
    }
    lumaret::replace_event_sink_for_tests(nullptr);
    return stats_of(times);
}

// ---- inotifywait ----

struct Peer {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

Peer spawn_inotifywait(const fs::path& root) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the child. The copies made by dup2 at 1
    // and 2 do not carry the flag and stay open there.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The same events our watch asks for, one line per event. Without "-q" it reports on standard
    // error when every watch is in place, which is what start-up is measured to.
    std::string root_text = root.string();
    const char* argv[] = {
        "inotifywait",     "-m",   "-r", "-e", "modify,attrib,create,delete,move", "--format", "%w%f",
        root_text.c_str(), nullptr};
    Peer peer;
    if (posix_spawnp(&peer.pid, "inotifywait", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        // posix_spawnp leaves the pid unspecified when it fails, so it is set back to the value
        // callers test for.
        peer.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write ends; otherwise a read would never see end of file after the
    // child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    peer.out = out_pipe[0];
    peer.err = err_pipe[0];
    return peer;
}

void stop_peer(Peer& peer) {
    // The check matters because kill with -1 would signal every process this user may signal.
    // Waiting then reaps the child, so it is gone before the next measurement.
    if (peer.pid > 0) {
        kill(peer.pid, SIGTERM);
        waitpid(peer.pid, nullptr, 0);
    }
    close(peer.out);
    close(peer.err);
    peer = {};
}

// Reads from `fd` until `needle` shows up or the timeout passes.
bool read_until(int fd, std::string& buffer, std::string_view needle, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (buffer.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) {
            // A timeout or an interrupted poll goes back to the deadline check, which decides
            // whether to give up.
            continue;
        }
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

Stats peer_startup(const fs::path& root, int rounds) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        Peer peer = spawn_inotifywait(root);
        if (peer.pid < 0) {
            return {};
        }
        std::string err;
        bool ready = read_until(peer.err, err, "Watches established.", 60s);
        // Taken before stop_peer, so that ending the process is not counted. Launching it is.
        double elapsed = ms_since(start);
        stop_peer(peer);
        if (!ready) {
            std::fprintf(stderr, "inotifywait did not start: %s\n", err.c_str());
            return {};
        }
        times.push_back(elapsed);
    }
    return stats_of(times);
}

Stats peer_latency(const fs::path& root, const std::vector<fs::path>& leaves, int rounds) {
    Peer peer = spawn_inotifywait(root);
    std::vector<double> times;
    std::string err;
    if (peer.pid < 0 || !read_until(peer.err, err, "Watches established.", 60s)) {
        stop_peer(peer);
        return {};
    }
    std::string out;
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(20ms);
        out.clear();
        // Drain what earlier rounds left behind.
        while (true) {
            pollfd p{peer.out, POLLIN, 0};
            char chunk[4096];
            // A zero timeout makes poll return at once, and read is called only when something is
            // waiting, so the loop ends when the pipe is empty.
            if (poll(&p, 1, 0) <= 0 || read(peer.out, chunk, sizeof chunk) <= 0) {
                break;
            }
        }
        // Each round has its own file name, so a late line from an earlier round cannot match the
        // path being waited for.
        fs::path file = leaves[(i * 7919) % leaves.size()] / ("peer" + std::to_string(i) + ".md");
        auto start = Clock::now();
        touch(file, i);
        if (read_until(peer.out, out, file.string(), 2s)) {
            times.push_back(ms_since(start));
        }
    }
    stop_peer(peer);
    return stats_of(times);
}

void row(const char* what, const char* who, const Stats& s) {
    std::printf("%-34s %-22s %10.2f %10.2f %10.2f\n", what, who, s.median, s.p90, s.max);
}

int run(const fs::path& root, int rounds) {
    std::vector<fs::path> leaves = leaf_folders(root);
    if (leaves.empty()) {
        std::fprintf(stderr, "no leaf folders under %s\n", root.c_str());
        return 1;
    }
    size_t watched = 0;
    Stats ours_start = our_startup(root, 5, watched);
    Stats peer_start = peer_startup(root, 5);
    Stats ours_raw = our_raw_latency(root, leaves, rounds);
    Stats ours_event = our_event_latency(root, leaves, rounds);
    Stats peer_raw = peer_latency(root, leaves, rounds);

    std::printf("tree: %zu folders (%zu watched by ours: dot folders left out), %d latency rounds\n",
                count_folders(root), watched, rounds);
    std::printf("%-34s %-22s %10s %10s %10s\n", "measure (ms)", "program", "median", "p90", "max");
    row("start-up (arm the whole tree)", "lumaret TreeWatch", ours_start);
    row("", "inotifywait -m -r", peer_start);
    row("write -> raw notice", "lumaret TreeWatch", ours_raw);
    row("", "inotifywait -m -r", peer_raw);
    row("write -> \"vault-changed\" event", "lumaret VaultWatcher", ours_event);
    // The median is zero when inotifywait could not be measured, and then there is no ratio to
    // print.
    if (peer_start.median > 0) {
        std::printf("start-up ratio ours/inotifywait: %.2fx\n", ours_start.median / peer_start.median);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "make-tree") == 0) {
        return make_tree(argv[2], std::stoul(argv[3]));
    }
    if (argc >= 3 && std::strcmp(argv[1], "run") == 0) {
        return run(argv[2], argc >= 4 ? std::stoi(argv[3]) : 40);
    }
    std::fprintf(stderr, "usage: watcher_bench make-tree DIR FOLDERS | run DIR [ROUNDS]\n");
    return 2;
}
