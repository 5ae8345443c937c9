#pragma once

// The one JSON module of the back-end: a strict reader, a compact writer and declarative
// record descriptions from which both the readers and the writers of every record are derived.
//
// Two sources are read by the same record rules:
//   * JSON text (stored documents): errors end with " at line L column C", a key repeated inside
//     one object is a "duplicate field", and surplus array elements are "trailing characters";
//   * an already parsed `Value` (command arguments, plain settings documents): no positions, a
//     repeated key keeps its later value, the members of an object are visited in the byte order of
//     their keys, and surplus elements are "invalid length N, expected fewer elements in array".
//
// Positions in text errors: a syntax error names the line and column of the offending byte (a byte
// that is missing at the end of the input: the end of the last line); a record error (wrong type,
// missing field, ...) names the place the reader had reached, right after the value it judged or
// just before the bracket that closed the record. Reading a parsed `Value` with `Source::Text`
// applies the text rules but can only name where each value began.
//
// A record type declares its fields once:
//
//     struct RecentVault { std::string path; std::string name; uint64_t last_opened_ms = 0; };
//     template <> struct json::Record<RecentVault> {
//         static constexpr std::string_view name = "RecentVault";
//         static constexpr auto fields = std::make_tuple(
//             json::field("path", &RecentVault::path, json::REQUIRED),
//             json::field("name", &RecentVault::name, json::REQUIRED),
//             json::field("last_opened_ms", &RecentVault::last_opened_ms, json::REQUIRED));
//     };
//
// and then `json::read_record<RecentVault>(value)` / `json::read_text<RecentVault>(text)` read it and
// `json::write(record)` writes it in declaration order.

#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lumaret::json {

// Where a value began in its JSON text (1-based); line 0 means "not from text".
struct Position {
    uint32_t line = 0;
    uint32_t column = 0;
    bool operator==(const Position&) const = default;
};

class Value;
namespace detail {
struct ValueAccess;
}  // namespace detail
using Array = std::vector<Value>;
struct Member;
// Members in document order. A text parse keeps repeated keys (the record reader reports them);
// `Value::set` and a parse for argument use keep only the later value.
using Object = std::vector<Member>;

class Value {
public:
    // A non-negative integer is always held as UInt, a negative one as Int; Float is any number that
    // was written with a fraction or an exponent (or did not fit a 64-bit integer).
    enum class Kind : uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

    Value() : u_(0) {}
    Value(std::nullptr_t) : u_(0) {}
    Value(const Value& other);
    Value(Value&& other) noexcept : u_(0) { take(std::move(other)); }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            // The source may live inside this value's own payload: move it out before letting go.
            Value moved(std::move(other));
            destroy();
            take(std::move(moved));
        }
        return *this;
    }
    ~Value() { destroy(); }
    Value(bool b);
    Value(int v) : Value(static_cast<long long>(v)) {}
    Value(long v) : Value(static_cast<long long>(v)) {}
    Value(long long v);
    Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
    Value(unsigned long long v);
    Value(double v);
    Value(const char* s);
    Value(std::string s);
    Value(std::string_view s);
    Value(Array a);
    Value(Object o);

    static Value array();   // an empty array
    static Value object();  // an empty object

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::Null; }
    bool is_bool() const { return kind_ == Kind::Bool; }
    bool is_number() const { return kind_ == Kind::Int || kind_ == Kind::UInt || kind_ == Kind::Float; }
    bool is_integer() const { return kind_ == Kind::Int || kind_ == Kind::UInt; }
    bool is_string() const { return kind_ == Kind::String; }
    bool is_array() const { return kind_ == Kind::Array; }
    bool is_object() const { return kind_ == Kind::Object; }

    // The accessors return a neutral value (false, 0, "", an empty list) for a value of another kind,
    // so that a caller that checked the kind never pays for a second check and one that did not
    // cannot crash.
    bool as_bool() const;
    int64_t as_int() const;    // Int, or UInt that fits
    uint64_t as_uint() const;  // UInt, or non-negative Int
    double as_double() const;  // any number
    const std::string& as_string() const;
    const Array& as_array() const;
    Array& as_array();  // a non-array becomes an empty array first
    const Object& as_object() const;
    Object& as_object();  // a non-object becomes an empty object first

    // Number of elements or members; 0 for scalars.
    size_t size() const;

    // Looks a key up in an object (the last member with that key); nullptr when absent or not an object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    // Sets a key in an object, replacing an existing member (a null Value becomes an empty object).
    Value& set(std::string key, Value v);
    // Appends to an array (a null Value becomes an empty array).
    Value& push(Value v);

    Position position() const { return pos_; }
    void set_position(Position p) { pos_ = p; }

    // Structural equality; ignores positions. Objects compare as maps (member order does not matter,
    // a repeated key counts with its later value); 1 and 1.0 differ, as their kinds do.
    bool operator==(const Value& other) const;

private:
    friend struct detail::ValueAccess;
    Kind kind_ = Kind::Null;
    bool b_ = false;
    Position pos_;
    union {
        int64_t i_;
        uint64_t u_;
        double f_;
        // Text is held in the value itself: most strings are short and need no allocation at all.
        std::string s_;
        // Array or object payload, shared between copies and copied before a change (copy on
        // write), so that passing trees around stays cheap and a copy never changes behind one's back.
        // A reference obtained from a non-const accessor must not be kept across a copy of the value.
        std::shared_ptr<void> heap_;
    };

    void make_unique_payload();
    void copy_from(const Value& other);

    void destroy() noexcept {
        if (kind_ == Kind::String) {
            s_.~basic_string();
        } else if (kind_ == Kind::Array || kind_ == Kind::Object) {
            heap_.~shared_ptr();
        }
        kind_ = Kind::Null;
        u_ = 0;
    }
    // Moves `other` into this value, which holds nothing; `other` is left null, never a container
    // without its payload.
    void take(Value&& other) noexcept {
        kind_ = other.kind_;
        b_ = other.b_;
        pos_ = other.pos_;
        if (kind_ == Kind::String) {
            new (&s_) std::string(std::move(other.s_));
        } else if (kind_ == Kind::Array || kind_ == Kind::Object) {
            new (&heap_) std::shared_ptr<void>(std::move(other.heap_));
        } else {
            u_ = other.u_;
        }
        other.destroy();
    }
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member& other) const = default;
};

// Parses one complete JSON document (only whitespace may follow it), keeping positions and repeated
// keys for the record reader. Errors read like "expected value at line 1 column 1",
// "trailing characters at line 1 column 5", "EOF while parsing an object at line 3 column 1",
// "recursion limit exceeded at line 1 column 128".
Result<Value> parse(std::string_view text);

// Parses a document as a command argument object arrives: repeated keys keep the later value (in
// the place of the first one).
Result<Value> parse_value(std::string_view text);

// Compact writing: no whitespace, keys in the order they stand, the escapes of the command interface.
std::string write(const Value& v);
// Two-space indented writing (conflicts.json, new canvases).
std::string write_pretty(const Value& v);

// ---- Streaming writer: results are written straight into one growing buffer. ----
class Writer {
public:
    explicit Writer(bool pretty = false);
    void null();
    void boolean(bool b);
    void integer(int64_t v);
    void unsigned_integer(uint64_t v);
    void float32(float v);  // shortest text that reads back as the same float; NaN/inf -> null
    void float64(double v);
    // Text that is not valid UTF-8 has each bad byte written as U+FFFD, so that the output is always a
    // valid JSON document that this reader (and the page) can read back.
    void string(std::string_view s);
    void key(std::string_view k);  // inside an object, before each value
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void value(const Value& v);
    void raw(std::string_view json_text);  // an already written JSON value
    std::string take();
    const std::string& text() const;

private:
    std::string out_;
    std::vector<uint8_t> first_;  // per open container: whether the next element is the first
    bool pretty_;
    bool after_key_ = false;
    void separate();
    void newline_indent();
    void escaped(std::string_view s);
};

// ---- Declarative records ----

enum class Presence : uint8_t {
    Required,        // must be given; "missing field `k`"
    FieldDefault,    // absent: the value-initialised member (false, 0, "", empty list, none)
    RecordDefault,   // absent: taken from Record<T>::defaults(), or from `T{}` when the record
                     // declares no defaults() (so in-class initialisers act as named defaults)
    OptionalString,  // std::optional<std::string> without default: absent in object form -> none,
                     // but required as an element in array form
};
inline constexpr Presence REQUIRED = Presence::Required;
inline constexpr Presence FIELD_DEFAULT = Presence::FieldDefault;
inline constexpr Presence RECORD_DEFAULT = Presence::RecordDefault;
inline constexpr Presence OPTIONAL_STRING = Presence::OptionalString;

// How a field is written. `OmitEmpty` leaves the key out when the value is an empty list or map.
enum class WriteRule : uint8_t { Always, OmitEmpty };
inline constexpr WriteRule OMIT_EMPTY = WriteRule::OmitEmpty;

template <typename Owner, typename MemberType>
struct Field {
    std::string_view key;
    MemberType Owner::*member;
    Presence presence;
    // Name of a numeric field's type in error texts ("usize" for a machine-size count); empty for
    // the name that follows from the C++ type ("u8", "u32", "u64", "i64", "f32").
    std::string_view number_name{};
    WriteRule write_rule = WriteRule::Always;
};

template <typename Owner, typename MemberType>
constexpr Field<Owner, MemberType> field(std::string_view key, MemberType Owner::*member, Presence presence) {
    return {key, member, presence, {}, WriteRule::Always};
}
template <typename Owner, typename MemberType>
constexpr Field<Owner, MemberType> field(std::string_view key, MemberType Owner::*member, Presence presence,
                                         std::string_view number_name) {
    return {key, member, presence, number_name, WriteRule::Always};
}
template <typename Owner, typename MemberType>
constexpr Field<Owner, MemberType> field(std::string_view key, MemberType Owner::*member, Presence presence,
                                         WriteRule rule) {
    return {key, member, presence, {}, rule};
}

// Specialise for every record. Members:
//   static constexpr std::string_view name;         // "RecentVault" -> "struct RecentVault"
//   static constexpr std::string_view short_array;  // optional: text for a too-short array; by default
//                                                   // "struct RecentVault with 3 elements"
//   static constexpr auto fields = std::make_tuple(field(...), ...);
//   static T defaults();                            // optional, see RECORD_DEFAULT
//   static void write(Writer&, const T&);           // optional: a writer of its own
//   static constexpr bool deny_unknown_fields = true; // optional: a key the record does not declare
//                                                   // fails with "unknown field `k`, expected ..."
//                                                   // instead of being passed over (stored files
//                                                   // whose every byte must be accounted for)
// Supported member types: bool, std::string, std::optional<std::string>, uint8_t, uint16_t,
// uint32_t, uint64_t, int32_t, int64_t, float, double, std::vector<X>, std::map<std::string, X>,
// std::optional<X> (null or X), std::pair<A, B> (a two-element array), json::Value (taken as it
// stands), and nested records.
template <typename T>
struct Record;

// Where a read comes from, which decides duplicates, positions and surplus-element texts.
enum class Source : uint8_t { Text, Parsed };

// Reads a record (object or array form) from a parsed value.
template <typename T>
Result<T> read_record(const Value& v, Source source = Source::Parsed);
// Reads a record, a list or any other supported type from a whole JSON document (text rules:
// positions, duplicates, trailing characters, nothing but whitespace after the value).
template <typename T>
Result<T> read_text(std::string_view text);
// Reads a list: the value must be an array (null is an error, not an empty list), and the first
// element that fails fails the list.
template <typename T>
Result<std::vector<T>> read_list(const Value& v, Source source = Source::Parsed);
// Reads any supported type (string, bool, u64, list, record, ...) from a value by the record rules.
template <typename T>
Result<T> read_as(const Value& v, Source source = Source::Parsed);

// Writes a supported value (a record in declaration order, a list, a string, ...) compactly.
template <typename T>
void write_to(Writer& w, const T& value);
template <typename T>
std::string write(const T& value) {
    Writer w;
    write_to(w, value);
    return w.take();
}
template <typename T>
std::string write_pretty(const T& value) {
    Writer w(true);
    write_to(w, value);
    return w.take();
}
// Converts a supported value into a `Value` tree (by writing and parsing it); fails only for a value
// nested deeper than the reader accepts.
template <typename T>
Result<Value> to_value(const T& value);

// Error texts shared by the readers.
std::string describe_unexpected(
    const Value& v);  // "null", "boolean `true`", "string \"x\"", "sequence", "map", ...
std::string invalid_type(const Value& found, std::string_view expected);
std::string with_position(std::string text, Position p);  // appends " at line L column C" when known

}  // namespace lumaret::json

#include "common/json_record_impl.h"  // the templates behind read_record / write_to
