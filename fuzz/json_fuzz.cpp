// libFuzzer target over the JSON reader. Whatever the bytes, the reader must not crash, leak or
// read out of bounds, and everything it accepts must survive the writer: written and read again, a
// value stays equal, and the record readers agree with the value reader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "settings/replies.h"

using namespace lumaret;

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// `round_trips` is false for records with a float: a number beyond the float range reads as
// infinity, which is written as null and is then no longer a number.
template <typename T, bool round_trips = true>
void exercise_record(std::string_view text, const Result<json::Value>& parsed) {
    auto from_text = json::read_text<T>(text);
    if (from_text.ok() && round_trips) {
        // A record read from text writes a document that reads back to the same record.
        std::string written = json::write(*from_text);
        auto again = json::read_text<T>(written);
        require(again.ok());
        require(json::write(*again) == written);
    }
    // Text that reads as a record is valid JSON, apart from the range of numbers the record passes
    // over without converting them.
    if (from_text.ok() && !parsed.ok()) {
        require(parsed.message().rfind("number out of range", 0) == 0);
    }
    if (parsed.ok()) {
        auto from_value = json::read_as<T>(*parsed);
        if (from_value.ok() && round_trips) {
            auto again = json::read_text<T>(json::write(*from_value));
            require(again.ok());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto kept = json::parse(text);
    auto merged = json::parse_value(text);
    require(kept.ok() == merged.ok());
    if (!kept.ok()) {
        require(kept.message() == merged.message());
        require(!kept.message().empty());
    } else {
        std::string compact = json::write(*kept);
        auto back = json::parse(compact);
        require(back.ok());
        require(*back == *kept);
        require(json::write(*back) == compact);
        auto pretty = json::parse(json::write_pretty(*kept));
        require(pretty.ok());
        require(*pretty == *kept);
        require(*merged == *kept);
        auto any = json::read_text<json::Value>(text);
        require(any.ok());
        require(*any == *merged);
    }
    exercise_record<NoteMeta>(text, merged);
    exercise_record<std::vector<SyncHistoryEntry>>(text, merged);
    exercise_record<SyncResult>(text, merged);
    exercise_record<std::vector<PreviewSource>, false>(text, merged);
    exercise_record<std::vector<TreeNode>>(text, merged);
    exercise_record<OpenedVault>(text, merged);
    return 0;
}
