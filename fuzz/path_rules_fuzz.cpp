// libFuzzer target over the rule for vault paths and file ids from the page. Whatever the bytes, the
// rule must not crash or read out of bounds, and its verdict must be the one of the plain statement
// below: a text is refused exactly when it holds a C0 control, DEL, or a C1 control written as UTF-8.
// The same verdict must come out of every way a command reads such an argument, with the exact
// refusal text, while an accepted text comes back unchanged, byte for byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lib/command_args.h"
#include "vault/path_text.h"

using namespace lumaret;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The rule as the table states it, written independently of the code under test.
bool expected_refusal(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        if (b <= 0x1F || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[i + 1]);
            if (c >= 0x80 && c <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool refused = expected_refusal(text);
    require(vault::has_control_character(text) == refused);
    const Status status = vault::refuse_control_characters(text);
    require(status.ok() == !refused);
    if (!status.ok()) require(status.message() == vault::PATH_HAS_CONTROL_CHARACTER);

    json::Value args = json::Object{};
    args.set("vaultPath", json::Value(text));
    args.set("trashId", json::Value(text));
    CommandArgs command_args("fuzz_command", args);
    auto readers = {
        command_args.vault_path("vaultPath"),
        command_args.path_id("trashId"),
    };
    for (const Result<std::string>& read : readers) {
        require(read.ok() == !refused);
        if (read.ok()) {
            require(*read == text);
        } else {
            require(read.message() == vault::PATH_HAS_CONTROL_CHARACTER);
        }
    }
    auto optional = command_args.opt_path_id("trashId");
    require(optional.ok() == !refused);
    if (optional.ok()) require(optional->has_value() && **optional == text);
    return 0;
}
