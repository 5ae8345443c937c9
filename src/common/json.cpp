/*
 * Holds JSON values as a tree and moves them from and to text. TextIn reads text with a single
 * cursor; ValueIn offers the same reading steps over an existing tree. Both follow one protocol:
 * begin a container, ask for the next element or key until the answer is 0, then end it; a false
 * or negative answer means that an error text is stored and reading must stop. Writer appends text
 * and derives commas and indentation from a stack of open containers. Copied values share their
 * arrays and objects until one of them asks for mutable access.
 */
#include "common/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>

namespace lumaret::json {

namespace {

// The const accessors return references, so for a value of another kind they need empty objects
// that outlive the call.
const std::string EMPTY_STRING;
const Array EMPTY_ARRAY;
const Object EMPTY_OBJECT;

// Syntax error texts of the reader.
constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
// The first three letters of these texts matter: syntax places a message that begins with "EOF"
// after the last byte read instead of at a byte.
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_LIST_COMMA = "expected `,` or `]`";
constexpr std::string_view EXPECTED_OBJECT_COMMA = "expected `,` or `}`";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view KEY_MUST_BE_STRING = "key must be a string";
constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
constexpr std::string_view END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

// Byte classes inside a string: 0 plain ASCII, 1 quotation mark, 2 backslash, 3 control character,
// 4 the first byte of a multi-byte (or invalid) UTF-8 sequence.
constexpr std::array<uint8_t, 256> make_string_classes() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 3;
    t['"'] = 1;
    t['\\'] = 2;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 4;
    return t;
}
constexpr std::array<uint8_t, 256> STRING_CLASS = make_string_classes();

// Whether any of eight bytes is a quotation mark, a backslash, a control character or not ASCII.
// (It may also answer yes for a plain byte that follows one of those; callers then look closer.)
inline bool needs_attention(uint64_t w) {
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    constexpr uint64_t HIGH = 0x8080808080808080ULL;
    uint64_t quote = w ^ (ONES * '"');
    uint64_t slash = w ^ (ONES * '\\');
    // Each term raises the high bit of a byte to report. The first two find bytes that the XOR
    // turned to zero, that is, a quotation mark or a backslash. Subtracting 0x20 borrows for a
    // control character, so 0x0A becomes 0xEA, while a space becomes 0x00 and 0x7F becomes 0x5F.
    // The plain w already has the bit for bytes outside ASCII.
    uint64_t special = ((quote - ONES) & ~quote) | ((slash - ONES) & ~slash) | (w - ONES * 0x20) | w;
    return (special & HIGH) != 0;
}

// Length of the valid UTF-8 sequence at p (its first byte is not ASCII), or 0 when it is invalid.
inline size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could only begin overlong forms of ASCII characters, so they match no branch
    // and reach the final 0.
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (p + 1 >= end) return 0;
        unsigned char c1 = p[1];
        // A second byte below 0xA0 would spell a code point under U+0800, which must be written in
        // two bytes.
        if (c == 0xE0 && c1 < 0xA0) return 0;
        if (c == 0xED && c1 > 0x9F) return 0;  // UTF-16 surrogates are not characters
        return cont(1) && cont(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (p + 1 >= end) return 0;
        unsigned char c1 = p[1];
        if (c == 0xF0 && c1 < 0x90) return 0;
        // F4 8F BF BF is U+10FFFF, the last code point; a larger second byte would go beyond it.
        if (c == 0xF4 && c1 > 0x8F) return 0;
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

// Writes one code point as one to four bytes and does not look for surrogates, so callers must
// have refused or combined them. U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3, which gives
// 0xC3, and the low six bits, 0x29, give 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Line and column after the first `offset` bytes: the line is 1 plus the line feeds among them, the
// column the number of them after the last line feed. This places errors at the end of the input
// and errors raised after a value was read.
Position position_after(const char* begin, size_t offset) {
    uint32_t line = 1;
    size_t line_start = 0;
    for (const char* p = begin; p < begin + offset;) {
        const void* nl = std::memchr(p, '\n', static_cast<size_t>(begin + offset - p));
        if (!nl) break;
        ++line;
        p = static_cast<const char*>(nl) + 1;
        line_start = static_cast<size_t>(p - begin);
    }
    return Position{line, static_cast<uint32_t>(offset - line_start)};
}

// Line and column of the byte at `index`: line feeds before it, and the column counting the byte
// itself (so a raw line feed inside a string is reported on the line where it stands).
Position position_of_byte(const char* begin, size_t index) {
    Position p = position_after(begin, index);
    p.column += 1;
    return p;
}

// A string as the reader's messages quote it: in double quotes, with quotation marks, backslashes
// and control characters escaped.
std::string quote_for_message(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default: {
                if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += '}';
                } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
                    char buf[16];
                    auto r = std::to_chars(buf, buf + sizeof buf,
                                           static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])), 16);
                    out += "\\u{";
                    out.append(buf, r.ptr);
                    out += '}';
                    ++i;
                } else {
                    out += static_cast<char>(c);
                }
            }
        }
    }
    out += '"';
    return out;
}

// Shortest round-trip text of a float or double for the writer: no '+' or leading zeros in the
// exponent, and ".0" after a whole number so that a float reads back as a float.
template <typename F>
void append_shortest(std::string& out, F v) {
    // Expects a finite number, which the two callers check first. Without a precision, to_chars
    // yields the shortest text that reads back to the same value, plain or with an exponent: 100.0
    // gives "100" and is completed to "100.0", 1e21 gives "1e+21" and is trimmed to "1e21", and
    // 1e-7 gives "1e-07" and is trimmed to "1e-7".
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    const char* end = r.ptr;
    const char* e = buf;
    bool point = false;
    while (e < end && *e != 'e') point |= *e++ == '.';
    if (e == end) {
        out.append(buf, static_cast<size_t>(end - buf));
        if (!point) out += ".0";
        return;
    }
    out.append(buf, static_cast<size_t>(e + 1 - buf));
    // The zero-stripping loop below stops before the last digit, so an exponent keeps at least
    // one.
    const char* q = e + 1;
    if (q < end && (*q == '+' || *q == '-')) {
        if (*q == '-') out += '-';
        ++q;
    }
    while (q + 1 < end && *q == '0') ++q;
    out.append(q, end);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Value

Value::Value(bool b) : kind_(Kind::Bool), b_(b), u_(0) {}
// Zero and positive numbers are stored as UInt, and Int is left for negative ones. Equality
// compares kinds first, so without this rule a 5 from a signed source would differ from a 5 read
// from text.
Value::Value(long long v) : u_(0) {
    if (v >= 0) {
        kind_ = Kind::UInt;
        u_ = static_cast<uint64_t>(v);
    } else {
        kind_ = Kind::Int;
        i_ = v;
    }
}
Value::Value(unsigned long long v) : kind_(Kind::UInt), u_(v) {}
Value::Value(double v) : kind_(Kind::Float), f_(v) {}
// A null pointer counts as an empty string, because building a std::string from null is undefined.
Value::Value(const char* s) : Value(std::string(s ? s : "")) {}
Value::Value(std::string s) : kind_(Kind::String), s_(std::move(s)) {}
Value::Value(std::string_view s) : Value(std::string(s)) {}
// The elements go behind a shared pointer, so that copying the value later costs a reference count
// and not a copy of the whole tree.
Value::Value(Array a) : kind_(Kind::Array), heap_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Object o) : kind_(Kind::Object), heap_(std::make_shared<Object>(std::move(o))) {}

// Fills the payload of a value that holds no live string or pointer: the placement new below would
// otherwise overwrite one without destroying it. An array or object is shared with the source, not
// duplicated; make_unique_payload separates the two when one asks for mutable access.
void Value::copy_from(const Value& other) {
    switch (other.kind_) {
        case Kind::String:
            new (&s_) std::string(other.s_);
            break;
        case Kind::Array:
        case Kind::Object:
            new (&heap_) std::shared_ptr<void>(other.heap_);
            break;
        default:
            // The integers and the double share storage, so copying the 64 bits of u_ carries over
            // whichever of them is in use.
            u_ = other.u_;
    }
    // The kind is set after the payload exists, so a failed string allocation cannot leave a value
    // that claims to hold a string.
    kind_ = other.kind_;
    b_ = other.b_;
    pos_ = other.pos_;
}

Value::Value(const Value& other) : u_(0) {
    copy_from(other);
}

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    // The source may live inside this value's own payload: copy it out before letting go.
    Value copy(other);
    destroy();
    take(std::move(copy));
    return *this;
}

Value Value::array() {
    return Value(Array{});
}
Value Value::object() {
    return Value(Object{});
}

bool Value::as_bool() const {
    return kind_ == Kind::Bool && b_;
}

// Gives the nearest useful integer and does not report a loss: an unsigned number above the signed
// range becomes the largest int64_t, a float loses its fraction (-2.7 gives -2), and NaN, a float
// out of range or a value of another kind gives 0.
int64_t Value::as_int() const {
    switch (kind_) {
        case Kind::Int:
            return i_;
        case Kind::UInt:
            return u_ <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? static_cast<int64_t>(u_)
                       : std::numeric_limits<int64_t>::max();
        case Kind::Float:
            // The bounds are -2^63 and 2^63. The upper one is excluded because the largest int64_t
            // is 2^63 - 1, and converting a double outside the target range is undefined.
            if (std::isfinite(f_) && f_ >= -9.2233720368547758e18 && f_ < 9.2233720368547758e18)
                return static_cast<int64_t>(f_);
            return 0;
        default:
            return 0;
    }
}

// A negative integer has kind Int and so lands in the default branch: -1 gives 0 and does not wrap
// round to a huge number.
uint64_t Value::as_uint() const {
    switch (kind_) {
        case Kind::UInt:
            return u_;
        case Kind::Float:
            if (std::isfinite(f_) && f_ >= 0 && f_ < 1.8446744073709552e19) return static_cast<uint64_t>(f_);
            return 0;
        default:
            return 0;
    }
}

double Value::as_double() const {
    switch (kind_) {
        case Kind::Int:
            return static_cast<double>(i_);
        case Kind::UInt:
            return static_cast<double>(u_);
        case Kind::Float:
            return f_;
        default:
            return 0;
    }
}

const std::string& Value::as_string() const {
    return kind_ == Kind::String ? s_ : EMPTY_STRING;
}

const Array& Value::as_array() const {
    return kind_ == Kind::Array ? *static_cast<const Array*>(heap_.get()) : EMPTY_ARRAY;
}

// Asking for a mutable array changes the value: anything but an array is replaced by an empty
// array, with the source position kept. A payload shared with other values is copied first, so
// that writing through the returned reference does not alter them. Use the const overload when
// only reading.
Array& Value::as_array() {
    if (kind_ != Kind::Array) {
        Position keep = pos_;
        *this = Value(Array{});
        pos_ = keep;
    }
    make_unique_payload();
    return *static_cast<Array*>(heap_.get());
}

const Object& Value::as_object() const {
    return kind_ == Kind::Object ? *static_cast<const Object*>(heap_.get()) : EMPTY_OBJECT;
}

// Follows the same rules as the mutable as_array, so a null can be filled with members directly
// through set.
Object& Value::as_object() {
    if (kind_ != Kind::Object) {
        Position keep = pos_;
        *this = Value(Object{});
        pos_ = keep;
    }
    make_unique_payload();
    return *static_cast<Object*>(heap_.get());
}

size_t Value::size() const {
    if (kind_ == Kind::Array) return as_array().size();
    if (kind_ == Kind::Object) return as_object().size();
    return 0;
}

// Searches from the back, because parse keeps repeated keys and the later one is meant to count:
// in {"a":1,"a":2} the key "a" finds 2. A value that is not an object answers with a null pointer.
const Value* Value::find(std::string_view key) const {
    if (kind_ != Kind::Object) return nullptr;
    const Object& o = as_object();
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

// Goes through the mutable as_object, so a shared payload is copied even when the key turns out to
// be absent. Unlike set, it does not turn another kind of value into an object.
Value* Value::find(std::string_view key) {
    if (kind_ != Kind::Object) return nullptr;
    Object& o = as_object();
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
        if (it->key == key) return &it->value;
    }
    return nullptr;
}

// Replaces the value of the last member with this key, the one find would return, or appends a new
// member. The returned reference points into the member vector, so a later set that appends may
// invalidate it.
Value& Value::set(std::string key, Value v) {
    Object& o = as_object();
    for (auto it = o.rbegin(); it != o.rend(); ++it) {
        if (it->key == key) {
            it->value = std::move(v);
            return it->value;
        }
    }
    o.push_back(Member{std::move(key), std::move(v)});
    return o.back().value;
}

// Turns a value of another kind into an array first. The returned reference holds until the array
// next grows or is replaced.
Value& Value::push(Value v) {
    Array& a = as_array();
    a.push_back(std::move(v));
    return a.back();
}

// Must run before a mutable reference to the payload is handed out. With a use count of 1 nobody
// else can see the change and nothing is copied. Otherwise one level is duplicated: the nested
// arrays and objects inside the new vector stay shared and are separated when they in turn are
// opened for change.
void Value::make_unique_payload() {
    if (kind_ != Kind::Array && kind_ != Kind::Object) return;
    if (!heap_ || heap_.use_count() == 1) return;
    switch (kind_) {
        case Kind::Array:
            heap_ = std::make_shared<Array>(*static_cast<const Array*>(heap_.get()));
            break;
        case Kind::Object:
            heap_ = std::make_shared<Object>(*static_cast<const Object*>(heap_.get()));
            break;
        default:
            break;
    }
}

namespace {

// The members that count in an object: the later one of a repeated key, sorted by key.
std::vector<const Member*> effective_members(const Object& o) {
    std::vector<const Member*> m;
    m.reserve(o.size());
    for (const Member& member : o) m.push_back(&member);
    // The sort must be stable: equal keys then keep their document order, and the loop below can
    // pick the last of each run as the later one. The pointers lead into o and are good only while
    // it stays unchanged.
    std::stable_sort(m.begin(), m.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
    std::vector<const Member*> out;
    out.reserve(m.size());
    for (size_t i = 0; i < m.size(); ++i) {
        if (i + 1 < m.size() && m[i + 1]->key == m[i]->key) continue;
        out.push_back(m[i]);
    }
    return out;
}

}  // namespace

// Compares kinds before contents, so the integer 1 and the float 1.0 differ. The order of elements
// matters in arrays but that of members does not matter in objects, where a repeated key counts
// once. Source positions are not compared.
bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::Null:
            return true;
        case Kind::Bool:
            return b_ == other.b_;
        case Kind::Int:
            return i_ == other.i_;
        case Kind::UInt:
            return u_ == other.u_;
        case Kind::Float:
            return f_ == other.f_;
        case Kind::String:
            return s_ == other.s_;
        case Kind::Array:
            // Values that share a payload are equal without a walk through the elements.
            return heap_ == other.heap_ || as_array() == other.as_array();
        case Kind::Object: {
            if (heap_ == other.heap_) return true;
            auto a = effective_members(as_object());
            auto b = effective_members(other.as_object());
            // Both lists are sorted and free of repeats, so equal objects must agree entry by
            // entry.
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i) {
                if (a[i]->key != b[i]->key || !(a[i]->value == b[i]->value)) return false;
            }
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Error texts

std::string with_position(std::string text, Position p) {
    if (p.line == 0) return text;
    text += " at line ";
    text += std::to_string(p.line);
    text += " column ";
    text += std::to_string(p.column);
    return text;
}

// Names scalars together with their value but containers only by their kind, so a message about a
// large tree stays short.
std::string describe_unexpected(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            return "null";
        case Value::Kind::Bool:
            return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::Int:
            return "integer `" + std::to_string(v.as_int()) + "`";
        case Value::Kind::UInt:
            return "integer `" + std::to_string(v.as_uint()) + "`";
        case Value::Kind::Float:
            return "floating point `" + detail::display_float(v.as_double()) + "`";
        case Value::Kind::String:
            return "string " + quote_for_message(v.as_string());
        case Value::Kind::Array:
            return "sequence";
        case Value::Kind::Object:
            return "map";
    }
    return "null";
}

std::string invalid_type(const Value& found, std::string_view expected) {
    std::string text = "invalid type: ";
    text += describe_unexpected(found);
    text += ", expected ";
    text += expected;
    return text;
}

namespace detail {

// Writes a float without an exponent, however large or small, for use in messages. The shortest
// digits are taken from the scientific form and the point is then placed by hand: 1234.5 arrives
// as "1.2345e+03", so the digits are 12345 and the exponent is 3.
std::string display_float(double f) {
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    // Integer from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    std::string out = negative ? "-" : "";
    if (digits == "0") {
        out += "0";
    } else if (exponent >= 0) {
        // An exponent of 3 means four digits before the point. 12345 is split into "1234" and "5",
        // while 1e21 has a single digit and gets 21 zeros after it.
        size_t int_len = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
        } else {
            out += digits.substr(0, int_len);
            out += '.';
            out += digits.substr(int_len);
        }
    } else {
        out += "0.";
        // For 0.00012 the digits are 12 and the exponent is -4, so three zeros go between the
        // point and the digits.
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    }
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

std::string describe_number(const Number& n) {
    switch (n.kind) {
        case Number::Kind::UInt:
            return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Int:
            return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float:
            return "floating point `" + display_float(n.f) + "`";
    }
    return {};
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}
// Words the list by its length: two names are joined as `a` or `b`, while three or more follow
// "expected one of" with commas. The pointer must lead to at least count names.
std::string unknown_field(std::string_view key, const std::string_view* expected, size_t count) {
    std::string text = "unknown field `" + std::string(key) + "`, ";
    auto quoted = [](std::string_view k) { return "`" + std::string(k) + "`"; };
    if (count == 0) return text + "there are no fields";
    if (count == 1) return text + "expected " + quoted(expected[0]);
    if (count == 2) return text + "expected " + quoted(expected[0]) + " or " + quoted(expected[1]);
    text += "expected one of ";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += quoted(expected[i]);
    }
    return text;
}
std::string invalid_length(uint64_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string invalid_value(const Number& n, std::string_view expected) {
    return "invalid value: " + describe_number(n) + ", expected " + std::string(expected);
}

// Builds values in place while parsing.
struct ValueAccess {
    // Replaces `out` by a temporary without the self-assignment care that operator= needs.
    static void replace(Value& out, Value&& v) {
        // The old payload goes first, so v must not live inside out; operator= covers that case
        // with an extra copy.
        out.destroy();
        out.take(std::move(v));
    }
    // Turns v into an empty string in place and returns it, so the scanner can write characters
    // straight into the value without a temporary. Whatever v held is destroyed first; if scanning
    // then fails, v is left with the part read so far.
    static std::string& make_string(Value& v) {
        v.destroy();
        new (&v.s_) std::string();
        v.kind_ = Value::Kind::String;
        return v.s_;
    }
};

// ---------------------------------------------------------------------------------------------
// TextIn

bool TextIn::syntax(std::string_view code, bool at_next) {
    // Stores a message with its place. With at_next the unread byte under the cursor is at fault;
    // without it, the byte just consumed is, so callers step over an offending byte before they
    // report it. In "[1 2]" the cursor stops at offset 3 and the error is at column 4. For "[1"
    // the text begins with EOF, and the column is 2, the number of bytes read.
    size_t offset = static_cast<size_t>(p_ - begin_);
    Position where;
    if (code.substr(0, 3) == "EOF" || (offset == 0 && !(at_next && p_ < end_))) {
        where = position_after(begin_, offset);
    } else if (at_next && p_ < end_) {
        where = position_of_byte(begin_, offset);
    } else {
        where = position_of_byte(begin_, offset - 1);  // the byte just read
    }
    error_ = with_position(std::string(code), where);
    return false;
}

// Reports a fault of meaning, not of syntax, just behind what has been read. If a string is wanted
// and the text is true, the word has been consumed and the place is column 4.
bool TextIn::fail(std::string text) {
    error_ = with_position(std::move(text), position_after(begin_, static_cast<size_t>(p_ - begin_)));
    return false;
}

// Gives the place of the byte under the cursor, with columns counted from 1. It relies on line_
// and line_start_ being kept up to date while white space is skipped, and costs no scan of the
// text before it.
Position TextIn::here() const {
    const char* start = line_start_ ? line_start_ : begin_;
    return Position{line_, static_cast<uint32_t>(p_ - start + 1)};
}

// Counting line feeds here is enough, because valid JSON has raw line feeds only between tokens;
// inside a string they are an error. JSON knows just these four white space characters.
void TextIn::skip_ws_slow() {
    while (p_ < end_) {
        char c = *p_;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p_;
        } else if (c == '\n') {
            ++p_;
            ++line_;
            line_start_ = p_;
        } else {
            break;
        }
    }
}

// Skips white space and tells the kind of the next value from its first byte, which stays unread,
// so calling it twice is harmless. Only that byte is judged: "nope" is announced as Null and fails
// later in parse_ident. On Error the message is already stored.
Next TextIn::peek() {
    skip_ws();
    if (p_ == end_) {
        syntax(EOF_VALUE, true);
        return Next::Error;
    }
    switch (*p_) {
        case 'n':
            return Next::Null;
        case 't':
            return Next::True;
        case 'f':
            return Next::False;
        case '"':
            return Next::String;
        case '[':
            return Next::Array;
        case '{':
            return Next::Object;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            return Next::Number;
        default:
            syntax(EXPECTED_VALUE, true);
            return Next::Error;
    }
}

// Checks the letters after the first one, which the caller has consumed. A wrong letter is stepped
// over before the report, so for "nulx" the error points at the x, column 4.
bool TextIn::parse_ident(const char* rest, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p_ == end_) return syntax(EOF_VALUE, false);
        if (*p_ != rest[i]) {
            ++p_;
            return syntax(EXPECTED_IDENT, false);
        }
        ++p_;
    }
    return true;
}

// Expects the cursor on the n that peek has seen.
bool TextIn::read_null() {
    ++p_;
    return parse_ident("ull", 3);
}

bool TextIn::read_bool(bool& out) {
    Next next = peek();
    if (next == Next::True) {
        ++p_;
        out = true;
        return parse_ident("rue", 3);
    }
    if (next == Next::False) {
        ++p_;
        out = false;
        return parse_ident("alse", 4);
    }
    if (next == Next::Error) return false;
    return type_error("a boolean");
}

// Starts just after the backslash and consumes one escape, or two when they form a surrogate pair.
// With a null out it makes the same checks and stores nothing, which is how skip passes over
// strings.
bool TextIn::scan_escape(std::string* out) {
    if (p_ == end_) return syntax(EOF_STRING, false);
    char c = *p_++;
    char plain = 0;
    switch (c) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            return syntax(INVALID_ESCAPE, false);
    }
    if (c != 'u') {
        if (out) *out += plain;
        return true;
    }
    // All four characters are consumed before they are judged, so a bad digit is reported at the
    // last of the four, not at its own place. With fewer than four left, the cursor jumps to the
    // end to place the EOF message there.
    auto hex4 = [&](uint32_t& v) {
        if (end_ - p_ < 4) {
            p_ = end_;
            return syntax(EOF_STRING, false);
        }
        int a = hex_digit(p_[0]), b = hex_digit(p_[1]), cc = hex_digit(p_[2]), d = hex_digit(p_[3]);
        p_ += 4;
        if (a < 0 || b < 0 || cc < 0 || d < 0) return syntax(INVALID_ESCAPE, false);
        v = static_cast<uint32_t>((a << 12) | (b << 8) | (cc << 4) | d);
        return true;
    };
    uint32_t n = 0;
    if (!hex4(n)) return false;
    // 0xDC00 to 0xDFFF may only come second in a pair. Codes outside both surrogate ranges are
    // complete characters and finish below.
    if (n >= 0xDC00 && n <= 0xDFFF) return syntax(LONE_SURROGATE, false);
    if (n < 0xD800 || n > 0xDBFF) {
        if (out) append_utf8(*out, n);
        return true;
    }
    if (p_ == end_) return syntax(EOF_STRING, false);
    if (*p_ != '\\') {
        ++p_;
        return syntax(END_OF_HEX_ESCAPE, false);
    }
    ++p_;
    if (p_ == end_) return syntax(EOF_STRING, false);
    if (*p_ != 'u') {
        ++p_;
        return syntax(END_OF_HEX_ESCAPE, false);
    }
    ++p_;
    uint32_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return syntax(LONE_SURROGATE, false);
    if (out) append_utf8(*out, (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return true;
}

// Starts after the opening quotation mark and ends after the closing one. Text between escapes is
// not copied byte by byte: start marks the beginning of the current run, which is appended whole
// when an escape or the end of the string is met. A null out means validation only.
bool TextIn::scan_string(std::string* out) {
    const char* start = p_;
    bool bad_utf8 = false;
    for (;;) {
        // Plain ASCII runs are the common case: skip eight bytes at a time while none of them is a
        // quotation mark, a backslash, a control character or a non-ASCII byte.
        while (end_ - p_ >= 8) {
            uint64_t w;
            // memcpy reads eight bytes from any address; a cast pointer could be misaligned.
            std::memcpy(&w, p_, 8);
            if (needs_attention(w)) break;
            p_ += 8;
        }
        while (p_ < end_ && STRING_CLASS[static_cast<unsigned char>(*p_)] == 0) ++p_;
        if (p_ == end_) return syntax(EOF_STRING, false);
        switch (STRING_CLASS[static_cast<unsigned char>(*p_)]) {
            case 1:
                if (out) out->append(start, p_);
                ++p_;
                if (bad_utf8) return syntax(INVALID_CODE_POINT, false);
                return true;
            case 2:
                if (out) out->append(start, p_);
                ++p_;
                if (!scan_escape(out)) return false;
                // The escape has been written in decoded form, so the next run begins behind it.
                start = p_;
                break;
            case 3:
                ++p_;
                return syntax(CONTROL_CHARACTER, false);
            default: {
                size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                         reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) {
                    // Bad UTF-8 is only noted here and reported at the closing quotation mark. A
                    // control character, a broken escape or a missing end later in the same string
                    // therefore takes precedence.
                    bad_utf8 = true;
                    ++p_;
                } else {
                    p_ += n;
                }
            }
        }
    }
}

// Clears out before reading, because scan_string appends to what is there. On a type error out
// keeps its old content.
bool TextIn::read_string(std::string& out) {
    Next next = peek();
    if (next == Next::Error) return false;
    if (next != Next::String) return type_error("a string");
    ++p_;
    out.clear();
    return scan_string(&out);
}

// Checks the JSON grammar by hand first, since from_chars accepts forms that JSON forbids, such as
// leading zeros. The conversion then picks the narrowest fitting kind: UInt, then Int for
// negatives, then Float. Expects the cursor on a digit or a minus sign.
bool TextIn::scan_number(Number* out) {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
        negative = true;
        ++p_;
        if (p_ == end_) return syntax(EOF_VALUE, false);
    }
    const char* digits = p_;
    if (*p_ == '0') {
        ++p_;
        // A zero may not be followed by another digit, so "012" fails at the 1.
        if (p_ < end_ && is_digit(*p_)) return syntax(INVALID_NUMBER, true);
    } else if (*p_ >= '1' && *p_ <= '9') {
        ++p_;
        while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
        ++p_;
        return syntax(INVALID_NUMBER, false);
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_) return syntax(EOF_VALUE, true);
        if (!is_digit(*p_)) return syntax(INVALID_NUMBER, true);
        while (p_ < end_ && is_digit(*p_)) ++p_;
        is_float = true;
    }
    const char* exp_start = nullptr;
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        exp_start = p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ == end_) return syntax(EOF_VALUE, false);
        if (!is_digit(*p_)) {
            ++p_;
            return syntax(INVALID_NUMBER, false);
        }
        while (p_ < end_ && is_digit(*p_)) ++p_;
        is_float = true;
    }
    // Without a target the grammar check was all that was asked for.
    if (!out) return true;
    if (!is_float) {
        uint64_t value = 0;
        // Reads the magnitude without its sign. Above 18446744073709551615 this fails, and the
        // number falls through to the conversion as a float.
        auto r = std::from_chars(digits, int_end, value);
        if (r.ec == std::errc()) {
            if (!negative) {
                out->kind = Number::Kind::UInt;
                out->u = value;
                return true;
            }
            if (value != 0 && value <= (uint64_t{1} << 63)) {
                out->kind = Number::Kind::Int;
                // The magnitude 2^63 does not fit int64_t before it is negated, so the smallest
                // value is named directly.
                out->i = value == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
                                                      : -static_cast<int64_t>(value);
                return true;
            }
            // "-0" and negative numbers below the 64-bit range are floats, as the reader's
            // integer rules leave them nowhere else.
        }
    }
    double d = 0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Either too large (an error) or too small (zero). Decide by the decimal exponent of the
        // first significant digit.
        long long exponent = 0;
        if (exp_start) {
            const char* q = exp_start;
            bool neg_exp = *q == '-';
            if (*q == '+' || *q == '-') ++q;
            // Stops once the exponent has reached 100000, long past what a double can hold, so
            // endless digits cannot overflow the sum.
            for (; q < p_ && exponent < 100000; ++q) exponent = exponent * 10 + (*q - '0');
            if (neg_exp) exponent = -exponent;
        }
        // Counts where the first significant digit stands: 1200 gives 4, and 0.001 gives -2 for
        // its two zeros after the point. Added to the exponent this shows the direction of the
        // failure: 1e400 gives 401 and is an error, while 1e-400 gives -399 and becomes zero with
        // its sign kept.
        long long lead = 0;
        const char* q = digits;
        while (q < int_end && *q == '0') ++q;
        if (q < int_end) {
            lead = int_end - q;
        } else if (int_end < p_ && *int_end == '.') {
            const char* f = int_end + 1;
            while (f < p_ && *f == '0') ++f;
            lead = -(f - (int_end + 1));
        }
        if (exponent + lead > 0) return syntax(NUMBER_OUT_OF_RANGE, false);
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        return syntax(INVALID_NUMBER, false);
    }
    out->kind = Number::Kind::Float;
    out->f = d;
    return true;
}

bool TextIn::read_number(Number& out, std::string_view expected) {
    Next next = peek();
    if (next == Next::Error) return false;
    if (next != Next::Number) return type_error(expected);
    return scan_number(&out);
}

// Builds "invalid type: found, expected wanted". A scalar is read in full, both to quote it and
// because a malformed one should be reported as a syntax error instead. An array or object is
// named without being entered, so its error is placed before the bracket.
bool TextIn::type_error(std::string_view expected) {
    std::string found;
    switch (peek()) {
        case Next::Error:
            return false;
        case Next::Null:
            if (!read_null()) return false;
            found = "null";
            break;
        case Next::True:
            ++p_;
            if (!parse_ident("rue", 3)) return false;
            found = "boolean `true`";
            break;
        case Next::False:
            ++p_;
            if (!parse_ident("alse", 4)) return false;
            found = "boolean `false`";
            break;
        case Next::Number: {
            Number n;
            if (!scan_number(&n)) return false;
            found = describe_number(n);
            break;
        }
        case Next::String: {
            ++p_;
            std::string s;
            if (!scan_string(&s)) return false;
            found = "string " + quote_for_message(s);
            break;
        }
        case Next::Array:
            found = "sequence";
            break;
        case Next::Object:
            found = "map";
            break;
    }
    return fail("invalid type: " + found + ", expected " + std::string(expected));
}

// Arrays and objects draw on one shared allowance, which end_array and end_object give back. The
// step that brings it to 0 is refused, so a starting value of n admits n - 1 containers open at
// once. This bounds the recursion of read_any and skip.
bool TextIn::enter() {
    if (--remaining_depth_ == 0) return syntax(RECURSION_LIMIT, true);
    return true;
}

// The cursor must be on the opening bracket, as peek has reported it. Each successful call needs a
// matching end_array, or the depth stays used up.
bool TextIn::begin_array(Frame& f) {
    if (!enter()) return false;
    ++p_;
    f.first = true;
    return true;
}

// Answers 1 with the cursor before an element, 0 at the closing bracket, and -1 after storing an
// error. The bracket is left for end_array. The caller must consume each announced element before
// asking again, since the next call expects a comma or the end.
int TextIn::next_element(Frame& f) {
    skip_ws();
    if (p_ == end_) return syntax(EOF_LIST, true), -1;
    if (*p_ == ']') return 0;
    if (f.first) {
        f.first = false;
        return 1;
    }
    if (*p_ != ',') return syntax(EXPECTED_LIST_COMMA, true), -1;
    ++p_;
    skip_ws();
    if (p_ == end_) return syntax(EOF_VALUE, true), -1;
    // A bracket right after a comma would otherwise be taken for the start of an element and get a
    // vaguer message.
    if (*p_ == ']') return syntax(TRAILING_COMMA, true), -1;
    return 1;
}

// Also serves callers that stop after a fixed number of elements without having seen the 0 of
// next_element. Anything but the closing bracket is then surplus: a comma with a bracket behind it
// is a trailing comma, the rest trailing characters.
bool TextIn::end_array(Frame&) {
    skip_ws();
    if (p_ == end_) return syntax(EOF_LIST, true);
    if (*p_ == ']') {
        ++p_;
        ++remaining_depth_;
        return true;
    }
    if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ < end_ && *p_ == ']') return syntax(TRAILING_COMMA, true);
    }
    return syntax(TRAILING_CHARACTERS, true);
}

bool TextIn::begin_object(Frame& f) {
    if (!enter()) return false;
    ++p_;
    f.first = true;
    return true;
}

// Answers like next_element and, on 1, leaves the cursor before the colon. The key may be a view
// of key_, which a later key with escapes overwrites, also one in a nested object; a caller that
// needs it longer must copy it before reading the value.
int TextIn::next_key(Frame& f, std::string_view& key) {
    skip_ws();
    if (p_ == end_) return syntax(EOF_OBJECT, true), -1;
    if (*p_ == '}') return 0;
    if (!f.first) {
        if (*p_ != ',') return syntax(EXPECTED_OBJECT_COMMA, true), -1;
        ++p_;
        skip_ws();
        if (p_ == end_) return syntax(EOF_VALUE, true), -1;
        if (*p_ == '}') return syntax(TRAILING_COMMA, true), -1;
    }
    f.first = false;
    if (*p_ != '"') return syntax(KEY_MUST_BE_STRING, true), -1;
    ++p_;
    // A key without escapes is handed out as a view of the text itself.
    const char* start = p_;
    while (p_ < end_ && STRING_CLASS[static_cast<unsigned char>(*p_)] == 0) ++p_;
    if (p_ < end_ && *p_ == '"') {
        key = std::string_view(start, static_cast<size_t>(p_ - start));
        ++p_;
        return 1;
    }
    // An escape, a byte outside ASCII or an error was met: go back to the start of the key and let
    // scan_string decode and check it into key_.
    p_ = start;
    key_.clear();
    if (!scan_string(&key_)) return -1;
    key = key_;
    return 1;
}

// Called once between next_key and the member's value.
bool TextIn::colon() {
    skip_ws();
    if (p_ == end_) return syntax(EOF_OBJECT, true);
    if (*p_ != ':') return syntax(EXPECTED_COLON, true);
    ++p_;
    return true;
}

bool TextIn::end_object(Frame&) {
    skip_ws();
    if (p_ == end_) return syntax(EOF_OBJECT, true);
    if (*p_ == '}') {
        ++p_;
        ++remaining_depth_;
        return true;
    }
    if (*p_ == ',') return syntax(TRAILING_COMMA, true);
    return syntax(TRAILING_CHARACTERS, true);
}

// Only white space may follow the top value: "1 2" fails at column 3. Without this call, text
// after the first value would go unnoticed.
bool TextIn::finish() {
    skip_ws();
    if (p_ < end_) return syntax(TRAILING_CHARACTERS, true);
    return true;
}

// Passes over one whole value, with its nested ones, under the same grammar and depth limit as a
// real read, so an ignored member can still make the input fail.
bool TextIn::skip() {
    switch (peek()) {
        case Next::Error:
            return false;
        case Next::Null:
            return read_null();
        case Next::True:
            ++p_;
            return parse_ident("rue", 3);
        case Next::False:
            ++p_;
            return parse_ident("alse", 4);
        // A passed-over number must be well-formed but is not converted, so its range does not
        // matter; a passed-over string must still be valid UTF-8 like any other text.
        case Next::Number:
            return scan_number(nullptr);
        case Next::String:
            ++p_;
            return scan_string(nullptr);
        case Next::Array: {
            Frame f;
            if (!begin_array(f)) return false;
            for (;;) {
                int r = next_element(f);
                if (r < 0) return false;
                if (r == 0) break;
                if (!skip()) return false;
            }
            return end_array(f);
        }
        case Next::Object: {
            Frame f;
            if (!begin_object(f)) return false;
            std::string_view key;
            for (;;) {
                int r = next_key(f, key);
                if (r < 0) return false;
                if (r == 0) break;
                if (!colon() || !skip()) return false;
            }
            return end_object(f);
        }
    }
    return false;
}

namespace {

// Keeps only the later value of a repeated key, in the place where the key first stood.
void drop_repeated_keys(Object& o) {
    if (o.size() < 2) return;
    std::vector<uint32_t> order(o.size());
    std::iota(order.begin(), order.end(), 0u);
    // Sorts indices, not members, so the document order is kept for the result. Being stable, it
    // leaves equal keys in their order of appearance: for the keys a, b, a the order is 0, 2, 1.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return o[a].key < o[b].key; });
    bool repeated = false;
    for (size_t i = 1; i < order.size() && !repeated; ++i) repeated = o[order[i]].key == o[order[i - 1]].key;
    if (!repeated) return;
    std::vector<bool> drop(o.size(), false);
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j + 1 < order.size() && o[order[j + 1]].key == o[order[i]].key) ++j;
        if (j > i) {
            // The first of the run takes over the last value and the others are dropped:
            // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
            o[order[i]].value = std::move(o[order[j]].value);
            for (size_t k = i + 1; k <= j; ++k) drop[order[k]] = true;
        }
        i = j + 1;
    }
    Object kept;
    kept.reserve(o.size());
    for (size_t i = 0; i < o.size(); ++i) {
        if (!drop[i]) kept.push_back(std::move(o[i]));
    }
    o = std::move(kept);
}

}  // namespace

// Reads one value of unknown kind into out, calling itself for nested ones. With keep_duplicates
// the members stay as written, so a later reader can notice repeated keys; without it they are
// merged per object. After a failure out must not be relied on.
bool TextIn::read_any(Value& out, bool keep_duplicates) {
    Next next = peek();
    // Taken after peek has skipped the white space and before the value is consumed, so it marks
    // the value's first byte.
    Position pos = here();
    switch (next) {
        case Next::Error:
            return false;
        case Next::Null:
            if (!read_null()) return false;
            ValueAccess::replace(out, Value());
            break;
        case Next::True:
        case Next::False: {
            bool b = false;
            if (!read_bool(b)) return false;
            ValueAccess::replace(out, Value(b));
            break;
        }
        case Next::Number: {
            Number n;
            if (!scan_number(&n)) return false;
            switch (n.kind) {
                case Number::Kind::UInt:
                    ValueAccess::replace(out, Value(static_cast<unsigned long long>(n.u)));
                    break;
                case Number::Kind::Int:
                    ValueAccess::replace(out, Value(static_cast<long long>(n.i)));
                    break;
                case Number::Kind::Float:
                    ValueAccess::replace(out, Value(n.f));
                    break;
            }
            break;
        }
        case Next::String: {
            ++p_;
            if (!scan_string(&ValueAccess::make_string(out))) return false;
            break;
        }
        case Next::Array: {
            Frame f;
            if (!begin_array(f)) return false;
            // Elements gather on a stack shared by the whole parse, so that each array is allocated
            // once at its final size.
            size_t base = values_.size();
            for (;;) {
                int r = next_element(f);
                if (r < 0) return false;
                if (r == 0) break;
                // Kept outside values_ while it is read, because a nested array pushes to the same
                // vector and could move its storage.
                Value element;
                if (!read_any(element, keep_duplicates)) return false;
                values_.push_back(std::move(element));
            }
            if (!end_array(f)) return false;
            // Only the entries above base belong to this array; those below are elements of
            // enclosing arrays still being read. base is an index because iterators would not
            // survive the growth.
            Array a(std::make_move_iterator(values_.begin() + static_cast<ptrdiff_t>(base)),
                    std::make_move_iterator(values_.end()));
            values_.resize(base);
            ValueAccess::replace(out, Value(std::move(a)));
            break;
        }
        case Next::Object: {
            Frame f;
            if (!begin_object(f)) return false;
            size_t base = members_.size();
            std::string_view key;
            for (;;) {
                int r = next_key(f, key);
                if (r < 0) return false;
                if (r == 0) break;
                // Copied at once: reading the value may meet a nested key with escapes, which
                // overwrites the buffer this view may point to.
                std::string owned(key);
                Value member;
                if (!colon() || !read_any(member, keep_duplicates)) return false;
                members_.push_back(Member{std::move(owned), std::move(member)});
            }
            if (!end_object(f)) return false;
            Object o(std::make_move_iterator(members_.begin() + static_cast<ptrdiff_t>(base)),
                     std::make_move_iterator(members_.end()));
            members_.resize(base);
            if (!keep_duplicates) drop_repeated_keys(o);
            ValueAccess::replace(out, Value(std::move(o)));
            break;
        }
    }
    out.set_position(pos);
    return true;
}

// ---------------------------------------------------------------------------------------------
// ValueIn

Next ValueIn::peek() {
    // Cannot answer Error, since a finished tree has no syntax left to go wrong.
    switch (cur_->kind()) {
        case Value::Kind::Null:
            return Next::Null;
        case Value::Kind::Bool:
            return cur_->as_bool() ? Next::True : Next::False;
        case Value::Kind::Int:
        case Value::Kind::UInt:
        case Value::Kind::Float:
            return Next::Number;
        case Value::Kind::String:
            return Next::String;
        case Value::Kind::Array:
            return Next::Array;
        case Value::Kind::Object:
            return Next::Object;
    }
    return Next::Null;
}

// With text_ set the message carries the place where the current value stood in its source;
// otherwise it has no place at all.
bool ValueIn::fail(std::string text) {
    error_ = text_ ? with_position(std::move(text), cur_->position()) : std::move(text);
    return false;
}

bool ValueIn::type_error(std::string_view expected) {
    return fail(invalid_type(*cur_, expected));
}

bool ValueIn::read_bool(bool& out) {
    if (!cur_->is_bool()) return type_error("a boolean");
    out = cur_->as_bool();
    return true;
}

bool ValueIn::read_string(std::string& out) {
    if (!cur_->is_string()) return type_error("a string");
    out = cur_->as_string();
    return true;
}

// Hands over the number in the kind in which it is stored; whether that kind and range suit the
// target is for the caller to decide. Number and Value keep separate kinds, hence the translation.
bool ValueIn::read_number(Number& out, std::string_view expected) {
    switch (cur_->kind()) {
        case Value::Kind::UInt:
            out.kind = Number::Kind::UInt;
            out.u = cur_->as_uint();
            return true;
        case Value::Kind::Int:
            out.kind = Number::Kind::Int;
            out.i = cur_->as_int();
            return true;
        case Value::Kind::Float:
            out.kind = Number::Kind::Float;
            out.f = cur_->as_double();
            return true;
        default:
            return type_error(expected);
    }
}

// Copies the value with its position and shares nested payloads. The duplicates flag has no effect
// here: repeated keys in the tree are copied as they are.
bool ValueIn::read_any(Value& out, bool) {
    out = *cur_;
    return true;
}

// Remembers the container in the frame, because cur_ moves to each element in turn. Accepts a
// value of any kind: one that is not an array is then treated as empty, so callers check with peek
// first.
bool ValueIn::begin_array(Frame& f) {
    f.container = cur_;
    f.index = 0;
    return true;
}

int ValueIn::next_element(Frame& f) {
    const Array& a = f.container->as_array();
    if (f.index >= a.size()) {
        // Back to the container, so that a complaint raised after the last element is placed at
        // the array and not at that element.
        cur_ = f.container;
        return 0;
    }
    cur_ = &a[f.index++];
    return 1;
}

// Fails when the caller stopped before the last element. With text_ the first unread element
// becomes current, which gives the error its position; without it the message states the array's
// full length.
bool ValueIn::end_array(Frame& f) {
    const Array& a = f.container->as_array();
    if (f.index < a.size()) {
        if (text_) {
            cur_ = &a[f.index];
            return fail(std::string(TRAILING_CHARACTERS));
        }
        cur_ = f.container;
        return fail(invalid_length(a.size(), FEWER_ELEMENTS));
    }
    return true;
}

bool ValueIn::begin_object(Frame& f) {
    f.container = cur_;
    f.index = 0;
    f.order.clear();
    if (text_) return true;  // document order, repeated keys reported
    const Object& o = cur_->as_object();
    bool sorted = true;
    // The comparison is strict, so equal neighbours also count as unsorted and reach the part that
    // removes repeats. For a sorted object f.order stays empty, which tells next_key to walk the
    // members directly.
    for (size_t i = 1; i < o.size() && sorted; ++i) sorted = o[i - 1].key < o[i].key;
    if (sorted) return true;
    // A parsed object is visited in the byte order of its keys, and a repeated key counts once,
    // with its later value.
    std::vector<uint32_t> order(o.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return o[a].key < o[b].key; });
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && o[order[i + 1]].key == o[order[i]].key) continue;
        f.order.push_back(order[i]);
    }
    if (f.order.empty()) f.order.push_back(UINT32_MAX);  // marks "ordered" for an object that has none
    return true;
}

// Makes the member's value current along with handing out its key, so the next read applies to
// that value. The key is a view of the tree's own string and lives as long as the tree is
// unchanged.
int ValueIn::next_key(Frame& f, std::string_view& key) {
    const Object& o = f.container->as_object();
    size_t index;
    if (f.order.empty()) {
        if (f.index >= o.size()) {
            cur_ = f.container;
            return 0;
        }
        index = f.index++;
    } else {
        if (f.index >= f.order.size() || f.order[f.index] == UINT32_MAX) {
            cur_ = f.container;
            return 0;
        }
        index = f.order[f.index++];
    }
    key = o[index].key;
    cur_ = &o[index].value;
    return 1;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// parse

Result<Value> parse(std::string_view text) {
    // Keeps repeated keys, unlike parse_value. Both require that nothing but white space follows
    // the value, and both return the first error met.
    detail::TextIn in(text);
    Value v;
    if (!in.read_any(v, true) || !in.finish()) return fail(in.take_error());
    return v;
}

Result<Value> parse_value(std::string_view text) {
    detail::TextIn in(text);
    Value v;
    if (!in.read_any(v, false) || !in.finish()) return fail(in.take_error());
    return v;
}

// ---------------------------------------------------------------------------------------------
// Writer

Writer::Writer(bool pretty) : pretty_(pretty) {}

void Writer::newline_indent() {
    out_ += '\n';
    // Two spaces for each open container, so closers must pop their entry before they call this.
    out_.append(2 * first_.size(), ' ');
}

// Runs before each value and key and writes what must stand in front of it. A value right after
// its key needs nothing, nor does one at top level. In a container the entry on top of first_ is 1
// until something has been written: for [1,2] the first number clears it and the second finds 0
// and gets a comma.
void Writer::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (first_.back()) {
        first_.back() = 0;
    } else {
        out_ += ',';
    }
    if (pretty_) newline_indent();
}

void Writer::null() {
    separate();
    out_.append("null", 4);
}

void Writer::boolean(bool b) {
    separate();
    if (b) {
        out_.append("true", 4);
    } else {
        out_.append("false", 5);
    }
}

void Writer::integer(int64_t v) {
    separate();
    // A 64-bit integer needs at most 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void Writer::unsigned_integer(uint64_t v) {
    separate();
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

// Kept apart from float64 because the shortest digits depend on the type: 0.1f is written as 0.1,
// while the same number widened to double would come out as 0.10000000149011612.
void Writer::float32(float v) {
    separate();
    if (!std::isfinite(v)) {
        out_.append("null", 4);
        return;
    }
    append_shortest(out_, v);
}

void Writer::float64(double v) {
    separate();
    // JSON has no spelling for NaN or infinity, so they are written as null and read back as null,
    // not as numbers.
    if (!std::isfinite(v)) {
        out_.append("null", 4);
        return;
    }
    append_shortest(out_, v);
}

namespace {

// 0: written as it stands; 1: written as an escape; 2: the start of a multi-byte sequence.
constexpr std::array<uint8_t, 256> make_write_classes() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = 1;
    t['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
}
constexpr std::array<uint8_t, 256> WRITE_CLASS = make_write_classes();

}  // namespace

// Writes a quoted string without touching the separators, so that key and string can share it. run
// marks the first byte not yet copied; it is flushed only when a byte needs replacing and at the
// end. Valid multi-byte characters stay part of the run.
void Writer::escaped(std::string_view s) {
    out_ += '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    const unsigned char* run = p;
    while (p < end) {
        // Runs of plain ASCII are copied as they stand; look at eight bytes at a time.
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            if (needs_attention(w)) break;
            p += 8;
        }
        if (p == end) break;
        uint8_t cls = WRITE_CLASS[*p];
        if (cls == 0) {
            ++p;
            continue;
        }
        if (cls == 2) {
            size_t n = utf8_sequence(p, end);
            if (n != 0) {
                p += n;
                continue;
            }
        }
        // Everything up to the byte at fault goes out first, so the order of the text is kept.
        out_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (cls == 2) {
            // One mark for each bad byte: two stray bytes in a row give two marks. The output is
            // thus valid UTF-8 even if the input was not.
            out_ += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not part of valid UTF-8
        } else {
            switch (*p) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                default: {
                    static constexpr char HEX[] = "0123456789abcdef";
                    char esc[6] = {'\\', 'u', '0', '0', HEX[*p >> 4], HEX[*p & 0xF]};
                    out_.append(esc, 6);
                }
            }
        }
        ++p;
        run = p;
    }
    out_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    out_ += '"';
}

void Writer::string(std::string_view s) {
    separate();
    escaped(s);
}

// Must be followed by exactly one value: the flag set below makes the next call to separate write
// no comma and no line break. Keys are not checked for repeats.
void Writer::key(std::string_view k) {
    separate();
    escaped(k);
    if (pretty_) {
        out_.append(": ", 2);
    } else {
        out_ += ':';
    }
    after_key_ = true;
}

void Writer::begin_object() {
    separate();
    out_ += '{';
    // The new entry is pushed after separate has dealt with the enclosing container, whose own
    // entry that call has updated.
    first_.push_back(1);
}

void Writer::end_object() {
    // Read before the entry is popped. An empty object is closed on the same line as {} even in
    // pretty form; otherwise the popped depth puts the brace in line with the start of its
    // container.
    bool empty = !first_.empty() && first_.back();
    if (!first_.empty()) first_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += '}';
}

void Writer::begin_array() {
    separate();
    out_ += '[';
    first_.push_back(1);
}

void Writer::end_array() {
    bool empty = !first_.empty() && first_.back();
    if (!first_.empty()) first_.pop_back();
    if (pretty_ && !empty) newline_indent();
    out_ += ']';
}

// Writes a whole tree by recursion, as deep as the tree is nested. Members come out in stored
// order, and repeated keys are written as often as they are stored.
void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null:
            null();
            break;
        case Value::Kind::Bool:
            boolean(v.as_bool());
            break;
        case Value::Kind::Int:
            integer(v.as_int());
            break;
        case Value::Kind::UInt:
            unsigned_integer(v.as_uint());
            break;
        case Value::Kind::Float:
            float64(v.as_double());
            break;
        case Value::Kind::String:
            string(v.as_string());
            break;
        case Value::Kind::Array:
            begin_array();
            for (const Value& e : v.as_array()) value(e);
            end_array();
            break;
        case Value::Kind::Object:
            begin_object();
            for (const Member& m : v.as_object()) {
                key(m.key);
                value(m.value);
            }
            end_object();
            break;
    }
}

// Inserts finished JSON text as one value. It is neither checked nor indented again, so the caller
// must pass exactly one complete value.
void Writer::raw(std::string_view json_text) {
    separate();
    out_ += json_text;
}

std::string Writer::take() {
    // A moved-from string has no guaranteed content, so it is cleared explicitly. Together with
    // the stack and the flag this lets the same writer start a new document, with its pretty
    // setting unchanged.
    std::string out = std::move(out_);
    out_.clear();
    first_.clear();
    after_key_ = false;
    return out;
}

const std::string& Writer::text() const {
    return out_;
}

std::string write(const Value& v) {
    Writer w;
    w.value(v);
    return w.take();
}

std::string write_pretty(const Value& v) {
    Writer w(true);
    w.value(v);
    return w.take();
}

}  // namespace lumaret::json
