// The scan's fingerprints: when a stored digest is reused unread, when a file is read again, the
// attachment cap, and the changes noticed while a file is read.

#include "sync/file_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/digest.h"
#include "sync_fixture.h"
#include "vault/demo_notes.h"

namespace lumaret::sync_testing {
namespace {

// Runs fingerprint_file on real files in a temporary vault while a Scan controls what it sees: the
// clock, the file times and a hook on each read. FileScan::scan hands over the stamp and digest of
// an earlier fingerprint, and print unwraps the outcome. The tests then tell reuse from a fresh
// read by the read counter and by hashed_at. Sizes and times are picked so that one condition at a
// time decides the result.
constexpr uint64_t HOUR_MS = 3'600'000;
// A fixed start in milliseconds lets hashed_at be compared exactly.
constexpr uint64_t T0 = 1'700'000'000'000;

// Writes in blocks of 64 KiB so that large files need little memory: 300,000 bytes are four full
// blocks and a last one of 37,856.
void make_sized(const std::filesystem::path& path, uint64_t size, char fill = 'x') {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string block(65536, fill);
    for (uint64_t left = size; left > 0;) {
        const uint64_t n = std::min<uint64_t>(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The seams of one scan: a clock, the real statx with adjustments, and a count of reads.
struct Scan {
    uint64_t now = T0;
    uint64_t reads = 0;
    std::optional<platform::Timespec> btime = platform::Timespec{1'600'000'000, 123'456'700};
    bool whole_second_ctime = false;
    // Seconds added to the modification time from the second stat of a scan onwards, which
    // imitates a touched file without changing the real one.
    int64_t mtime_shift_after_first_stat = 0;
    std::function<void()> during_read;
    int stats = 0;

    // The lambdas hold a pointer to this Scan, so it must outlive the scan and stay where it is; a
    // copy needs its own call to seams().
    FileScanSeams seams() {
        FileScanSeams s;
        s.now_ms = [this] { return now; };
        s.stat = [this](int fd) -> Result<platform::FileStamp> {
            platform::FileStamp st = TRY(platform::stat_fd(fd));
            // Not every file system keeps birth times; the table gives one where it needs one.
            st.btime = btime;
            // A real change time can fall on a whole second by chance. Giving it 500 ns keeps such
            // a file from looking coarse unless the test asks for that.
            if (whole_second_ctime)
                st.ctime.nsec = 0;
            else if (st.ctime.nsec == 0)
                st.ctime.nsec = 500;
            // The counter is raised after the comparison, so the first stat reports the real time
            // and later ones the shifted time.
            if (stats++ > 0) st.mtime.sec += mtime_shift_after_first_stat;
            return st;
        };
        s.on_read = [this](size_t) {
            ++reads;
            // The hook is cleared before it runs, so it fires on the first read only, however many
            // blocks the file takes.
            if (during_read) std::exchange(during_read, nullptr)();
        };
        return s;
    }
};

class FileScan : public SyncVault {
protected:
    Result<FingerprintOutcome> scan(const std::string& rel, Scan& s,
                                    const std::optional<FileFingerprint>& previous = {}) {
        // A Scan may serve several scans, and the time shift must count from the first stat of the
        // current one.
        s.stats = 0;
        return fingerprint_file(vault() / rel, rel, previous ? previous->stamp : std::nullopt,
                                previous ? std::optional<std::string>(previous->sha) : std::nullopt,
                                s.seams());
    }
    FileFingerprint print(const std::string& rel, Scan& s,
                          const std::optional<FileFingerprint>& previous = {}) {
        auto out = scan(rel, s, previous);
        EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.message());
        // An outcome other than a fingerprint, such as TooLarge, also returns an empty one but
        // records no failure, so callers have to check a field.
        if (!out.ok() || !std::holds_alternative<FileFingerprint>(*out)) return {};
        return std::get<FileFingerprint>(*out);
    }
};

TEST_F(FileScan, StampedImagesAreReusedForADayAndReadOtherwise) {
    make_sized(vault() / "big.png", 300'000);
    const std::string sha = sha256_hex(read_file(vault() / "big.png"));
    Scan s;
    FileFingerprint first = print("big.png", s);
    ASSERT_TRUE(first.stamp.has_value());
    EXPECT_EQ(first.sha, sha);
    EXPECT_EQ(first.stamp->hashed_at, T0);
    EXPECT_EQ(first.stamp->size, 300'000u);
    EXPECT_GT(s.reads, 0u);

    struct Case {
        const char* name;
        uint64_t now;
        bool reused;
    };
    // The cases lie on both sides of one day. A clock one millisecond before hashed_at must also
    // cause a read, since the stamp would then come from the future.
    for (const Case& c :
         {Case{"23 hours later", T0 + 23 * HOUR_MS, true}, Case{"25 hours later", T0 + 25 * HOUR_MS, false},
          Case{"clock set back", T0 - 1, false}}) {
        SCOPED_TRACE(c.name);
        Scan again;
        again.now = c.now;
        FileFingerprint next = print("big.png", again, first);
        EXPECT_EQ(next.sha, sha);
        ASSERT_TRUE(next.stamp.has_value());
        EXPECT_EQ(again.reads == 0, c.reused);
        // Reuse keeps the old hashed_at, so the day runs from the last real read and repeated
        // scans cannot extend it.
        EXPECT_EQ(next.stamp->hashed_at, c.reused ? T0 : c.now);
    }

    // A copy with the same size and times but another birth time is another file.
    Scan replaced;
    // One hour is well within the day, so only the birth time can force this read.
    replaced.now = T0 + HOUR_MS;
    replaced.btime = platform::Timespec{1'650'000'000, 1'000};
    FileFingerprint next = print("big.png", replaced, first);
    EXPECT_GT(replaced.reads, 0u);
    EXPECT_EQ(next.stamp->hashed_at, T0 + HOUR_MS);
}

TEST_F(FileScan, FilesWithoutAStampAreReadEveryTime) {
    make_sized(vault() / "small.png", 200'000);
    make_sized(vault() / "long.md", 3'000'000);
    make_sized(vault() / "coarse.png", 300'000);
    struct Case {
        const char* rel;
        bool whole_second;
        std::optional<platform::Timespec> btime;
    };
    const platform::Timespec born{1'600'000'000, 100};
    // Each case misses one condition for a stamp: the image is too small, the file is a note, the
    // change time has no fraction of a second, or there is no birth time.
    for (const Case& c : {Case{"small.png", false, born}, Case{"long.md", false, born},
                          Case{"coarse.png", true, born}, Case{"coarse.png", false, std::nullopt}}) {
        SCOPED_TRACE(c.rel);
        Scan s;
        s.whole_second_ctime = c.whole_second;
        s.btime = c.btime;
        FileFingerprint first = print(c.rel, s);
        EXPECT_FALSE(first.stamp.has_value());
        Scan again = s;
        again.reads = 0;
        // Only a millisecond passes, so the age of the first result cannot be what causes the
        // second read.
        again.now = T0 + 1;
        FileFingerprint second = print(c.rel, again, first);
        EXPECT_GT(again.reads, 0u);
        EXPECT_EQ(second.sha, first.sha);
    }
}

TEST_F(FileScan, AttachmentsAreCappedAt64MiB) {
    const uint64_t cap = 67'108'864;
    make_sized(vault() / "exact.pdf", cap);
    make_sized(vault() / "over.pdf", cap + 1);
    Scan s;
    FileFingerprint exact = print("exact.pdf", s);
    // 64 hex digits are a whole SHA-256 digest; had the file been refused, print would have
    // returned an empty one.
    EXPECT_EQ(exact.sha.size(), 64u);
    Scan over;
    auto big = scan("over.pdf", over);
    ASSERT_TRUE(big.ok());
    EXPECT_TRUE(std::holds_alternative<TooLarge>(*big));
    // The size alone decides: one byte over the cap is refused before any content is read.
    EXPECT_EQ(over.reads, 0u);
}

TEST_F(FileScan, ChangesWhileReadingAreRefused) {
    make_sized(vault() / "grows.png", 100'000);
    Scan appending;
    // Four bytes are appended during the first read, so the file ends at 100,004 bytes instead of
    // the 100,000 seen at the start.
    appending.during_read = [&] {
        std::ofstream out(vault() / "grows.png", std::ios::binary | std::ios::app);
        out << "more";
    };
    auto grown = scan("grows.png", appending);
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.message(), "File changed during scan. Retry sync.");

    make_sized(vault() / "touched.png", 300'000);
    Scan moving;
    // Here the size stays the same, so the modification time alone must reveal the change.
    moving.mtime_shift_after_first_stat = 1;
    auto touched = scan("touched.png", moving);
    ASSERT_FALSE(touched.ok());
    EXPECT_EQ(touched.message(), "File changed during scan. Retry sync.");
}

TEST_F(FileScan, NotesReportUntouchedDemoCopiesAndSpecialFilesAreNeverOpened) {
    ASSERT_EQ(::mkfifo((vault() / "pipe.md").c_str(), 0644), 0);
    Scan s;
    auto fifo = scan("pipe.md", s);  // would block forever if it were opened for reading
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.message(), std::string(platform::NOT_A_REGULAR_FILE));
    auto verified = read_local_verified(vault() / "pipe.md", std::string(64, '0'));
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.message(),
              "Cannot read " + (vault() / "pipe.md").string() + " during sync: not a regular file");

    write_file(vault() / "mine.md", "my own text");
    EXPECT_FALSE(print("mine.md", s).untouched_demo);
    const auto& demo = vault::DEMO_ENTRIES[0];
    // A line break before the text and blanks after it do not make the demo note count as edited.
    write_file(vault() / std::string(demo.path), "\r\n" + std::string(demo.text) + "  \n");
    FileFingerprint untouched = print(std::string(demo.path), s);
    EXPECT_TRUE(untouched.untouched_demo);
    EXPECT_FALSE(untouched.stamp.has_value());
}

}  // namespace
}  // namespace lumaret::sync_testing
