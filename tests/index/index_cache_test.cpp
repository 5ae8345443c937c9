// The disk cache of the note index: what a save writes, which shard files a load accepts, the size
// limits, and where the cache folder may lie.

#include "vault/index_cache.h"

#include <sys/stat.h>

#include <functional>
#include <set>

#include "common/digest.h"
#include "common/json.h"
#include "index_fixture.h"
#include "parser.h"
#include "platform/protect.h"
#include "vault/index.h"

namespace lumaret::vault {
namespace {

using index_testing::IndexFixture;
using index_testing::read_file;
using index_testing::write_file;
namespace fs = std::filesystem;

NoteMeta meta_for(const std::string& path) {
    NoteMeta meta =
        parse_note_meta(path, "---\ntags: a\n---\n# H\n[[Link#Part|Alias]] and [[Plain]] text\n", 42);
    return meta;
}

// The first path of the form prefix + number + suffix that falls into `shard`.
std::string path_in_shard(uint32_t shard, const std::string& prefix, const std::string& suffix = ".md") {
    for (int k = 0;; ++k) {
        std::string path = prefix + std::to_string(k) + suffix;
        if (shard_of_path(path) == shard) return path;
    }
}

std::string digest_json(const Sha256Digest& digest) {
    std::string out = "[";
    for (size_t i = 0; i < digest.size(); ++i) out += (i ? "," : "") + std::to_string(digest[i]);
    return out + "]";
}

class IndexCache : public IndexFixture {
protected:
    void SetUp() override {
        IndexFixture::SetUp();
        vault_canonical_ = fs::canonical(vault());
        auto found = locate_index_cache_dir(vault_canonical_, cache_dir());
        ASSERT_TRUE(found);
        location_ = *found;
    }

    fs::path shard_file(uint32_t shard) const {
        char name[32];
        std::snprintf(name, sizeof name, "index-%02u.bin", shard);
        return location_.folder / name;
    }

    void write_plain_shard(uint32_t shard, std::string_view text) {
        auto blob = platform::protect_data(text);
        ASSERT_TRUE(blob.ok());
        write_file(shard_file(shard), *blob);
    }

    // A snapshot text for this vault with the given entries (each "[version,meta]").
    std::string snapshot(uint32_t shard, const std::vector<std::string>& entries) const {
        std::string text = "[1," + digest_json(location_.vault_digest) + "," + std::to_string(shard) + ",[";
        for (size_t i = 0; i < entries.size(); ++i) text += (i ? "," : "") + entries[i];
        return text + "]]";
    }

    static std::string digest_entry(const NoteMeta& meta) {
        return "[{\"Digest\":" + digest_json(sha256(meta.path)) + "}," + json::write(meta) + "]";
    }

    NoteIndex loaded() const {
        NoteIndex index;
        load_index_snapshot(location_, index);
        return index;
    }

    static void add(NoteIndex& index, NoteMeta meta, Version stamp) {
        ASSERT_TRUE(index.memo_insert_entry(make_indexed_note(std::move(meta)), stamp, true, true));
    }

    fs::path vault_canonical_;
    IndexCacheLocation location_;
};

TEST_F(IndexCache, WhatASaveWritesALoadReadsBack) {
    NoteIndex index;
    for (int i = 0; i < 64; ++i) {
        const std::string path = "dir " + std::to_string(i % 4) + "/Note " + std::to_string(i) + ".md";
        if (i % 2) {
            add(index, meta_for(path),
                NativeStamp{uint64_t(i), uint64_t(1000 + i), -5 + i, 1700000000 + i, 77});
        } else {
            add(index, meta_for(path), sha256(path));
        }
    }
    add(index, meta_for("colon:in name.md"), sha256("x"));  // Linux names may hold ":"
    index.dirty = 0xFFFFFFFF;
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    for (uint32_t shard = 0; shard < INDEX_SHARD_COUNT; ++shard) {
        EXPECT_EQ(read_file(shard_file(shard)).substr(0, 4), "LMP1") << shard;
    }

    const NoteIndex back = loaded();
    ASSERT_EQ(back.entries.size(), index.entries.size());
    for (const auto& [path, entry] : index.entries) {
        const auto found = back.entries.find(path);
        ASSERT_NE(found, back.entries.end()) << path;
        EXPECT_EQ(found->second.note->meta, entry.note->meta);
        EXPECT_EQ(found->second.stamp, entry.stamp);
        EXPECT_EQ(found->second.seen_in, 0u);
        EXPECT_TRUE(found->second.persist);
    }
    EXPECT_EQ(back.total_size, index.total_size);

    // An entry the table already holds is not replaced by the cached one.
    NoteIndex holding;
    NoteMeta own = meta_for("dir 0/Note 0.md");
    own.word_count = 999;
    add(holding, own, sha256("own"));
    load_index_snapshot(location_, holding);
    EXPECT_EQ(holding.entries.at("dir 0/Note 0.md").note->meta.word_count, 999u);
}

TEST_F(IndexCache, ALoadIgnoresEveryShardThatFailsACheck) {
    const uint32_t n = shard_of_path("base.md");
    const NoteMeta good = meta_for("base.md");
    const std::string good_entry = digest_entry(good);
    const std::string meta_json = json::write(good);
    auto with_meta = [&](const std::string& meta) {
        return "[{\"Digest\":" + digest_json(sha256("d")) + "}," + meta + "]";
    };
    auto bad_path_entry = [&](const std::string& prefix, const std::string& suffix = ".md") {
        NoteMeta meta = meta_for(path_in_shard(n, prefix, suffix));
        return digest_entry(meta);
    };
    NoteMeta wrong_title = meta_for(path_in_shard(n, "t"));
    wrong_title.title = "Something else";
    const std::string native = "{\"device\":1,\"id\":2,\"changed\":3,\"modified\":4,\"size\":5}";
    std::string no_word_count = meta_json;
    no_word_count.replace(no_word_count.find(",\"word_count\""), std::string::npos, "}");
    const std::string other_digest = digest_json(sha256("/another/vault"));
    auto numbers = [](int count, int first) {
        std::string out = "[" + std::to_string(first);
        for (int i = 1; i < count; ++i) out += ",0";
        return out + "]";
    };

    struct Case {
        const char* name;
        std::string text;
        size_t entries;
    };
    const std::vector<Case> cases = {
        {"valid", snapshot(n, {good_entry}), 1},
        {"white space after the array", snapshot(n, {good_entry}) + " \n\t", 1},
        {"native stamp as an object", snapshot(n, {"[{\"Native\":" + native + "}," + meta_json + "]"}), 1},
        {"native stamp as an array", snapshot(n, {"[{\"Native\":[1,2,-3,4,5]}," + meta_json + "]"}), 1},
        {"native stamp with an unknown key",
         snapshot(n,
                  {"[{\"Native\":{\"x\":0,\"device\":1,\"id\":2,\"changed\":3,\"modified\":4,\"size\":5}}," +
                   meta_json + "]"}),
         1},
        {"note with an unknown key", snapshot(n, {with_meta("{\"extra\":[1,{}]," + meta_json.substr(1))}), 1},
        {"path with a colon", snapshot(n, {good_entry, bad_path_entry("a:b")}), 2},
        {"format version 2", "[2" + snapshot(n, {good_entry}).substr(2), 0},
        {"another shard number",
         "[1," + digest_json(location_.vault_digest) + "," + std::to_string((n + 1) % 32) + ",[" +
             good_entry + "]]",
         0},
        {"another vault", "[1," + other_digest + "," + std::to_string(n) + ",[" + good_entry + "]]", 0},
        {"five parts", snapshot(n, {good_entry}).substr(0, snapshot(n, {good_entry}).size() - 1) + ",0]", 0},
        {"trailing characters", snapshot(n, {good_entry}) + "x", 0},
        {"not JSON", "\x01\x02garbage", 0},
        {"note without a key", snapshot(n, {good_entry, with_meta(no_word_count)}), 0},
        {"note with a key twice", snapshot(n, {with_meta("{\"path\":\"base.md\"," + meta_json.substr(1))}),
         0},
        {"heading level above 255",
         snapshot(n, {with_meta("{\"path\":\"base.md\",\"title\":\"base\",\"headings\":[{\"level\":256,"
                                "\"text\":\"x\",\"line\":1}],\"wikilinks\":[],\"tags\":[],\"aliases\":[],"
                                "\"frontmatter\":[],\"modified_ms\":1,\"word_count\":1}")}),
         0},
        {"stamp with two variants",
         snapshot(n, {"[{\"Native\":" + native + ",\"Digest\":" + digest_json(sha256("d")) + "}," +
                      meta_json + "]"}),
         0},
        {"bare variant name", snapshot(n, {"[\"Native\"," + meta_json + "]"}), 0},
        {"unknown variant", snapshot(n, {"[{\"Other\":1}," + meta_json + "]"}), 0},
        {"native stamp missing a key",
         snapshot(n,
                  {"[{\"Native\":{\"device\":1,\"id\":2,\"changed\":3,\"modified\":4}}," + meta_json + "]"}),
         0},
        {"native stamp with a key twice",
         snapshot(
             n,
             {"[{\"Native\":{\"device\":1,\"device\":1,\"id\":2,\"changed\":3,\"modified\":4,\"size\":5}}," +
              meta_json + "]"}),
         0},
        {"digest of 31 bytes", snapshot(n, {"[{\"Digest\":" + numbers(31, 0) + "}," + meta_json + "]"}), 0},
        {"digest byte 256", snapshot(n, {"[{\"Digest\":" + numbers(32, 256) + "}," + meta_json + "]"}), 0},
        {"entry of three elements",
         snapshot(n, {"[{\"Digest\":" + digest_json(sha256("d")) + "}," + meta_json + ",1]"}), 0},
        {"path with a dot-dot segment", snapshot(n, {good_entry, bad_path_entry("a/../x")}), 0},
        {"path with an empty segment", snapshot(n, {good_entry, bad_path_entry("a//x")}), 0},
        {"path in a dot-folder", snapshot(n, {good_entry, bad_path_entry(".lumaret/x")}), 0},
        {"path with a backslash", snapshot(n, {good_entry, bad_path_entry("a\\x")}), 0},
        {"path that is no note", snapshot(n, {good_entry, bad_path_entry("x", ".txt")}), 0},
        {"path of another shard",
         snapshot(n, {good_entry, digest_entry(meta_for(path_in_shard((n + 1) % 32, "o")))}), 0},
        {"title not from the path", snapshot(n, {good_entry, digest_entry(wrong_title)}), 0},
        {"path longer than 32768 bytes", snapshot(n, {good_entry, bad_path_entry(std::string(32770, 'p'))}),
         0},
    };
    for (const auto& c : cases) {
        write_plain_shard(n, c.text);
        EXPECT_EQ(loaded().entries.size(), c.entries) << c.name;
    }
}

TEST_F(IndexCache, ThePlainTextMayFillTheLimitButNotExceedIt) {
    const uint32_t n = shard_of_path("base.md");
    const std::string text = snapshot(n, {digest_entry(meta_for("base.md"))});
    write_plain_shard(n, text + std::string(MAX_SHARD_JSON_BYTES - text.size(), ' '));
    EXPECT_EQ(loaded().entries.size(), 1u);
    write_plain_shard(n, text + std::string(MAX_SHARD_JSON_BYTES - text.size() + 1, ' '));
    EXPECT_EQ(loaded().entries.size(), 0u);
}

TEST_F(IndexCache, ForeignKeysDamagedBlobsAndOversizedFilesAreIgnored) {
    NoteIndex index;
    for (int i = 0; i < 40; ++i)
        add(index, meta_for("n" + std::to_string(i) + ".md"), sha256(std::to_string(i)));
    index.dirty = 0xFFFFFFFF;
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    ASSERT_EQ(loaded().entries.size(), 40u);

    // Another user's key: nothing can be unprotected.
    const std::string data_home = ::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", (root() / "other-user").c_str(), 1);
    EXPECT_EQ(loaded().entries.size(), 0u);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);

    // One damaged blob and one oversized file cost only their own shards.
    const uint32_t damaged = shard_of_path("n0.md");
    std::string bytes = read_file(shard_file(damaged));
    bytes[bytes.size() / 2] ^= 0x01;
    write_file(shard_file(damaged), bytes);
    uint32_t oversized = shard_of_path("n1.md");
    if (oversized == damaged) oversized = shard_of_path("n2.md");
    write_file(shard_file(oversized),
               read_file(shard_file(oversized)) + std::string(MAX_SHARD_FILE_BYTES, ' '));
    size_t expected = 0;
    for (const auto& [path, entry] : index.entries) {
        const uint32_t s = shard_of_path(path);
        if (s != damaged && s != oversized) ++expected;
    }
    EXPECT_EQ(loaded().entries.size(), expected);

    // A shard that is a link is not read, and a save that must rewrite it fails.
    fs::remove(shard_file(damaged));
    fs::create_symlink(shard_file(oversized), shard_file(damaged));
    EXPECT_EQ(loaded().entries.size(), expected);
    index.dirty = uint32_t{1} << damaged;
    EXPECT_FALSE(save_index_snapshot(location_, index).ok());
}

TEST_F(IndexCache, TwoVaultsShareTheShardFilesAndEachReadsOnlyItsOwn) {
    NoteIndex first;
    for (int i = 0; i < 64; ++i) add(first, meta_for("a" + std::to_string(i) + ".md"), sha256("a"));
    first.dirty = 0xFFFFFFFF;
    ASSERT_TRUE(save_index_snapshot(location_, first).ok());

    const fs::path other_vault = root() / "other";
    fs::create_directories(other_vault);
    const auto other = locate_index_cache_dir(fs::canonical(other_vault), cache_dir());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->folder, location_.folder);
    NoteIndex second;
    add(second, meta_for("b.md"), sha256("b"));
    second.mark_dirty("b.md");
    ASSERT_TRUE(save_index_snapshot(*other, second).ok());

    NoteIndex second_back;
    load_index_snapshot(*other, second_back);
    EXPECT_EQ(second_back.entries.size(), 1u);
    size_t expected = 0;
    for (const auto& [path, entry] : first.entries) expected += shard_of_path(path) != shard_of_path("b.md");
    EXPECT_EQ(loaded().entries.size(), expected);
}

// A shard whose entries do not all fit in its text takes, in path order, every entry that still
// fits: after seven large entries the room left cannot hold an eighth, but the small ones behind
// them still go in. Saving the same entries again finds the file as it would write it and leaves it.
TEST_F(IndexCache, AFullShardTakesEveryEntryThatFitsAndIsNotRewrittenUnchanged) {
    NoteIndex index;
    const uint32_t n = 5;
    std::set<std::string> big, small;
    for (int i = 0; i < 10; ++i) {
        NoteMeta meta = meta_for(path_in_shard(n, "big" + std::to_string(i) + "-"));
        meta.frontmatter.emplace_back("blob", std::string(200 * 1024, 'z'));
        big.insert(meta.path);
        add(index, meta, sha256(meta.path));
    }
    for (int i = 0; i < 3; ++i) {
        NoteMeta meta = meta_for(path_in_shard(n, "small" + std::to_string(i) + "-"));
        small.insert(meta.path);
        add(index, meta, sha256(meta.path));
    }
    ASSERT_EQ(MAX_SHARD_JSON_BYTES / (200 * 1024), 7u);
    index.mark_dirty(*big.begin());
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());

    std::set<std::string> kept;
    for (const auto& [path, entry] : loaded().entries) kept.insert(path);
    std::set<std::string> expected(small);
    expected.insert(big.begin(), std::next(big.begin(), 7));  // the first seven in path order
    EXPECT_EQ(kept, expected);

    struct stat before {};
    ASSERT_EQ(::stat(shard_file(n).c_str(), &before), 0);
    index.mark_dirty(*small.begin());
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    struct stat after {};
    ASSERT_EQ(::stat(shard_file(n).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged shard was written again";

    // A file that another program removed or replaced is written again, even with the same text.
    fs::remove(shard_file(n));
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    EXPECT_EQ(loaded().entries.size(), expected.size());
    ASSERT_EQ(::stat(shard_file(n).c_str(), &before), 0);
    write_plain_shard(n, "[1,[0],5,[]]");
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    EXPECT_EQ(loaded().entries.size(), expected.size());
    ASSERT_EQ(::stat(shard_file(n).c_str(), &before), 0);

    // A real change is written.
    index.remove_entry(*small.begin());
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    ASSERT_EQ(::stat(shard_file(n).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(loaded().entries.size(), expected.size() - 1);
}

TEST_F(IndexCache, AShardTakesEntriesOnlyUpToItsSizeBudget) {
    NoteIndex index;
    const uint32_t n = 9;
    // Many short tags make a large estimate but little JSON, so the budget binds before the text limit.
    std::vector<std::string> tags;
    for (int t = 0; t < 10000; ++t) tags.push_back("t" + std::to_string(t % 1000));
    for (int i = 0; i < 12; ++i) {
        NoteMeta meta = meta_for(path_in_shard(n, "tagged" + std::to_string(i) + "-"));
        meta.tags = tags;
        add(index, meta, sha256(meta.path));
    }
    const uint64_t size = index.entries.begin()->second.size;
    ASSERT_LE(size, MAX_INDEX_ENTRY_SIZE);
    index.mark_dirty(index.entries.begin()->first);
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    EXPECT_EQ(loaded().entries.size(), MAX_SHARD_ENTRY_BUDGET / size);
}

TEST_F(IndexCache, ADirtyShardWithoutEntriesIsWrittenEmpty) {
    NoteIndex index;
    add(index, meta_for("gone.md"), sha256("g"));
    index.mark_dirty("gone.md");
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    ASSERT_EQ(loaded().entries.size(), 1u);
    index.remove_entry("gone.md");
    EXPECT_EQ(index.dirty, uint32_t{1} << shard_of_path("gone.md"));
    ASSERT_TRUE(save_index_snapshot(location_, index).ok());
    EXPECT_TRUE(fs::exists(shard_file(shard_of_path("gone.md"))));
    EXPECT_EQ(loaded().entries.size(), 0u);
}

TEST_F(IndexCache, TheFolderIsPrivateAndNamedAfterTheCacheBase) {
    EXPECT_EQ(location_.folder, fs::canonical(cache_dir()) / ".lumaret-index-v1");
    EXPECT_EQ(location_.vault_digest, sha256(vault_canonical_.string()));
    struct stat st {};
    ASSERT_EQ(::stat(location_.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A base reached through a link still yields the real folder.
    fs::create_directory_symlink(root() / "cache", root() / "cache-link");
    const auto through_link =
        locate_index_cache_dir(vault_canonical_, root() / "cache-link" / "com.lumaret.notes");
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->folder, location_.folder);
}

TEST_F(IndexCache, NoFolderWhereTheCacheWouldMixWithTheVault) {
    struct Case {
        const char* name;
        fs::path vault;
        fs::path base;
        std::function<void()> prepare;
    };
    const fs::path base2 = root() / "base2";
    const std::vector<Case> cases = {
        {"relative base", vault_canonical_, "relative/cache", [] {}},
        {"base inside the vault", vault_canonical_, vault_canonical_ / "deep" / "cache", [] {}},
        {"vault inside the cache folder", base2 / ".lumaret-index-v1" / "v", base2,
         [&] { fs::create_directories(base2 / ".lumaret-index-v1" / "v"); }},
        {"cache folder is a link", vault_canonical_, root() / "base3",
         [&] {
             fs::create_directories(root() / "base3");
             fs::create_directories(root() / "real");
             fs::create_directory_symlink(root() / "real", root() / "base3" / ".lumaret-index-v1");
         }},
        {"cache folder is a file", vault_canonical_, root() / "base4",
         [&] { write_file(root() / "base4" / ".lumaret-index-v1", "x"); }},
    };
    for (const auto& c : cases) {
        c.prepare();
        EXPECT_FALSE(locate_index_cache_dir(c.vault, c.base)) << c.name;
    }
    EXPECT_FALSE(fs::exists(vault_canonical_ / "deep")) << "nothing is created inside the vault";
}

}  // namespace
}  // namespace lumaret::vault
