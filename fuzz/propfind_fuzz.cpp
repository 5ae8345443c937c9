// libFuzzer target over the WebDAV listing reader and the href decoding. Whatever the bytes, neither
// may crash or read out of bounds, and an accepted listing must keep its promises: every entry lies
// directly inside the listed folder, and no entry's name holds a control character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sync/propfind.h"

using namespace lumaret;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string decoded = sync::decode_href_path(input);
    // Decoding only ever shortens a path: three bytes of "%XX" become one.
    require(decoded.size() <= input.size() + 1);

    const std::string_view base = "/dav/Notes";
    auto listing = sync::parse_propfind_listing(input, base);
    if (!listing.ok()) return 0;
    for (const auto& entry : *listing) {
        std::string_view path = entry.path;
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        require(path.size() > base.size() + 1);
        require(path.substr(0, base.size()) == base && path[base.size()] == '/');
        const std::string_view name = path.substr(base.size() + 1);
        require(name != "." && name != "..");
        for (unsigned char c : name) require(c >= 0x20 && c != 0x7F && c != '/' && c != '\\');
    }
    return 0;
}
