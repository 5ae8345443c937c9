// Build step: turns the front-end's build output folder into one generated C++ source file that
// holds every file Brotli-compressed, a perfect-hash index over their path keys and the script
// hashes of the ".js" files.
//
//   embed_frontend DIST_DIR OUTPUT.cpp
//
// The output is rewritten only when its text changes, so an unchanged front-end rebuilds nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "shell/embedded_table.h"

namespace fs = std::filesystem;
using lumaret::shell::embedded_bucket_of;
using lumaret::shell::embedded_key_hash;
using lumaret::shell::embedded_slot_of;

namespace {

struct FileEntry {
    std::string key;
    std::string bytes;
    std::string stored;
    uint64_t hash = 0;
};

bool read_whole(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return static_cast<bool>(in) || in.eof();
}

bool brotli_compress(const std::string& input, std::string& out) {
    size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) size = input.size() + 1024;
    out.resize(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const uint8_t*>(input.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return false;
    }
    out.resize(size);
    return true;
}

std::string base64(const unsigned char* data, size_t size) {
    static const char* ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t n = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < size) n |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (i + 2 < size) n |= data[i + 2];
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += i + 1 < size ? ALPHABET[(n >> 6) & 63] : '=';
        out += i + 2 < size ? ALPHABET[n & 63] : '=';
    }
    return out;
}

std::string script_hash(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return "'sha256-" + base64(digest, length) + "'";
}

// A C++ string literal for arbitrary bytes: printable characters stay, everything else becomes a
// three-digit octal escape (which can never swallow a following digit).
void write_literal(std::ostream& out, std::string_view bytes) {
    out << '"';
    size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            column += 1;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
            column += 4;
        }
    }
    out << '"';
}

struct PerfectHash {
    std::vector<uint32_t> seeds;
    std::vector<uint32_t> slots;
};

// Hash and displace: buckets are placed largest first, each with the first seed that puts all of
// its keys into free, distinct slots. With a load of about 0.8 this ends after a few tries per bucket.
bool build_perfect_hash(const std::vector<FileEntry>& files, PerfectHash& out) {
    const uint32_t n = static_cast<uint32_t>(files.size());
    const uint32_t bucket_count = std::max<uint32_t>(1, n);
    const uint32_t slot_count = std::max<uint32_t>(1, n + n / 4 + 1);
    std::vector<std::vector<uint32_t>> buckets(bucket_count);
    for (uint32_t i = 0; i < n; ++i) {
        buckets[embedded_bucket_of(files[i].hash, bucket_count)].push_back(i);
    }
    std::vector<uint32_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return buckets[a].size() > buckets[b].size(); });

    out.seeds.assign(bucket_count, 0);
    out.slots.assign(slot_count, 0);
    for (uint32_t b : order) {
        if (buckets[b].empty()) break;
        bool placed = false;
        for (uint32_t seed = 0; seed < 1000000 && !placed; ++seed) {
            std::vector<uint32_t> taken;
            bool ok = true;
            for (uint32_t index : buckets[b]) {
                uint32_t slot = embedded_slot_of(files[index].hash, seed, slot_count);
                if (out.slots[slot] != 0 || std::find(taken.begin(), taken.end(), slot) != taken.end()) {
                    ok = false;
                    break;
                }
                taken.push_back(slot);
            }
            if (!ok) continue;
            for (size_t k = 0; k < taken.size(); ++k) out.slots[taken[k]] = buckets[b][k] + 1;
            out.seeds[b] = seed;
            placed = true;
        }
        if (!placed) return false;
    }
    return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_frontend DIST_DIR OUTPUT.cpp\n";
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path output = argv[2];
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        std::cerr << "embed_frontend: " << dist << " is not a folder\n";
        return 1;
    }

    std::vector<FileEntry> files;
    for (auto it = fs::recursive_directory_iterator(dist, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        FileEntry entry;
        entry.key = "/" + fs::relative(it->path(), dist).generic_string();
        if (!read_whole(it->path(), entry.bytes)) {
            std::cerr << "embed_frontend: cannot read " << it->path() << "\n";
            return 1;
        }
        if (!brotli_compress(entry.bytes, entry.stored)) {
            std::cerr << "embed_frontend: cannot compress " << it->path() << "\n";
            return 1;
        }
        entry.hash = embedded_key_hash(entry.key);
        files.push_back(std::move(entry));
    }
    if (ec) {
        std::cerr << "embed_frontend: cannot walk " << dist << ": " << ec.message() << "\n";
        return 1;
    }
    std::sort(files.begin(), files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.key < b.key; });

    std::vector<std::string> hashes;
    for (const auto& f : files) {
        if (ends_with(f.key, ".js")) hashes.push_back(script_hash(f.bytes));
    }
    std::sort(hashes.begin(), hashes.end());

    PerfectHash index;
    if (!build_perfect_hash(files, index)) {
        std::cerr << "embed_frontend: no perfect hash found\n";
        return 1;
    }

    std::ostringstream out;
    out << "// Generated by tools/embed_frontend.cpp from the front-end's build output. Do not edit.\n"
        << "#include \"shell/embedded_table.h\"\n\n"
        << "namespace lumaret::shell {\nnamespace {\n\n"
        << "using namespace std::string_view_literals;\n\n";
    for (size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].key << "\nconstexpr char FILE_" << i << "[] =\n    ";
        write_literal(out, files[i].stored);
        out << ";\n\n";
    }
    out << "constexpr EmbeddedEntry ENTRIES[] = {\n";
    for (size_t i = 0; i < files.size(); ++i) {
        out << "    {";
        write_literal(out, files[i].key);
        out << "sv, {FILE_" << i << ", sizeof(FILE_" << i << ") - 1}, " << files[i].bytes.size() << "u},\n";
    }
    if (files.empty()) out << "    {\"\"sv, {}, 0u},\n";
    out << "};\n\nconstexpr uint32_t SEEDS[] = {";
    for (size_t i = 0; i < index.seeds.size(); ++i)
        out << (i % 16 == 0 ? "\n    " : " ") << index.seeds[i] << "u,";
    out << "\n};\n\nconstexpr uint32_t SLOTS[] = {";
    for (size_t i = 0; i < index.slots.size(); ++i)
        out << (i % 16 == 0 ? "\n    " : " ") << index.slots[i] << "u,";
    out << "\n};\n\nconstexpr std::string_view SCRIPT_HASHES[] = {\n";
    for (const auto& h : hashes) out << "    \"" << h << "\"sv,\n";
    if (hashes.empty()) out << "    \"\"sv,\n";
    out << "};\n\n}  // namespace\n\n"
        << "const EmbeddedTable& embedded_files() {\n"
        << "    static constexpr EmbeddedTable TABLE{ENTRIES, " << files.size() << "u, SEEDS, "
        << index.seeds.size() << "u, SLOTS, " << index.slots.size() << "u, SCRIPT_HASHES, " << hashes.size()
        << "u};\n"
        << "    return TABLE;\n}\n\n}  // namespace lumaret::shell\n";

    const std::string text = out.str();
    std::string existing;
    if (read_whole(output, existing) && existing == text) return 0;
    fs::create_directories(output.parent_path(), ec);
    const fs::path temp = output.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file) {
            std::cerr << "embed_frontend: cannot write " << temp << "\n";
            return 1;
        }
    }
    fs::rename(temp, output, ec);
    if (ec) {
        std::cerr << "embed_frontend: cannot write " << output << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
