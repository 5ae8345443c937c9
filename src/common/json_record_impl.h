#pragma once
// Template implementation of the record readers and writers declared in common/json.h.
//
// Every reader is written once against an input "cursor" and instantiated for two cursors: `TextIn`
// reads straight from the bytes of a document (no intermediate tree, exact line and column, repeated
// keys reported), `ValueIn` walks an already parsed `Value`. Both answer the same questions (what
// comes next, read it, open and close containers) so that the record rules cannot drift apart
// between the two sources.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumaret::json {
namespace detail {

// What the next value of the input is.
enum class Next : uint8_t { Null, True, False, Number, String, Array, Object, Error };

struct Number {
    enum class Kind : uint8_t { UInt, Int, Float };
    Kind kind = Kind::UInt;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
};

// "integer `5`", "integer `-1`", "floating point `1.0`".
std::string describe_number(const Number& n);
// A float as the reader's messages show it: every digit, no exponent, ".0" for whole numbers.
std::string display_float(double f);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// "unknown field `k`, expected `a`", "... expected `a` or `b`", "... expected one of `a`, `b`, `c`".
std::string unknown_field(std::string_view key, const std::string_view* expected, size_t count);
std::string invalid_length(uint64_t length, std::string_view expected);
std::string invalid_value(const Number& n, std::string_view expected);
inline constexpr std::string_view FEWER_ELEMENTS = "fewer elements in array";
inline constexpr std::string_view TUPLE_OF_TWO = "a tuple of size 2";

// Reads straight from the bytes of one document.
class TextIn {
public:
    explicit TextIn(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    bool reports_duplicates() const { return true; }

    // Skips whitespace and says what comes next; at the end of the input, or at a byte that cannot
    // start a value, it records the syntax error and answers Error.
    Next peek();
    bool read_null();  // after peek() == Null
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    bool read_number(Number& out, std::string_view expected);
    // Any value as a tree; `keep_duplicates` keeps repeated keys for a later record read.
    bool read_any(Value& out, bool keep_duplicates = false);
    // Passes over one well-formed value.
    bool skip();
    // The next value is of the wrong kind: reads it as far as its description needs and fails.
    bool type_error(std::string_view expected);

    struct Frame {
        bool first = true;
    };
    bool begin_array(Frame& f);  // after peek() == Array
    int next_element(Frame& f);  // 1: an element follows; 0: the array ends; -1: failure
    bool end_array(Frame& f);    // surplus elements fail with "trailing characters"
    bool begin_object(Frame& f);
    int next_key(Frame& f, std::string_view& key);  // the key stays valid until the next call
    bool colon();
    bool end_object(Frame& f);

    // Only whitespace may follow the document's value.
    bool finish();
    // A record error (type, value, missing field, ...) at the current place.
    bool fail(std::string text);
    std::string take_error() { return std::move(error_); }

private:
    const char* begin_;
    const char* p_;
    const char* end_;
    int remaining_depth_ = 128;
    uint32_t line_ = 1;
    const char* line_start_ = nullptr;  // null: at the first line
    std::string error_;
    std::string key_;
    std::vector<Value> values_;    // elements of the arrays being built by read_any
    std::vector<Member> members_;  // members of the objects being built by read_any

    friend struct ValueAccess;
    // A syntax error: at the next byte (`at_next`), else at the byte just read; an "EOF ..." error
    // at the end of the input.
    bool syntax(std::string_view code, bool at_next);
    // Most values are not preceded by whitespace at all: that case costs one comparison.
    void skip_ws() {
        if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return;
        skip_ws_slow();
    }
    void skip_ws_slow();
    bool parse_ident(const char* rest, size_t n);
    bool scan_string(std::string* out);  // after the opening quote
    bool scan_escape(std::string* out);
    bool scan_number(Number* out);
    bool enter();
    Position here() const;
};

// Walks an already parsed value.
class ValueIn {
public:
    ValueIn(const Value& v, Source source) : cur_(&v), text_(source == Source::Text) {}

    bool reports_duplicates() const { return text_; }
    Next peek();
    bool read_null() { return true; }
    bool read_bool(bool& out);
    bool read_string(std::string& out);
    bool read_number(Number& out, std::string_view expected);
    bool read_any(Value& out, bool keep_duplicates = false);
    bool skip() { return true; }
    bool type_error(std::string_view expected);

    struct Frame {
        const Value* container = nullptr;
        size_t index = 0;
        std::vector<uint32_t> order;  // members in key order, when the object is not already in it
    };
    bool begin_array(Frame& f);
    int next_element(Frame& f);
    bool end_array(Frame& f);
    bool begin_object(Frame& f);
    int next_key(Frame& f, std::string_view& key);
    bool colon() { return true; }
    bool end_object(Frame&) { return true; }

    bool finish() { return true; }
    bool fail(std::string text);
    std::string take_error() { return std::move(error_); }

private:
    const Value* cur_;
    bool text_;
    std::string error_;
};

// ---- type traits ----

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <typename T>
struct IsStringMap : std::false_type {};
template <typename V, typename C, typename A>
struct IsStringMap<std::map<std::string, V, C, A>> : std::true_type {};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsPair : std::false_type {};
template <typename A, typename B>
struct IsPair<std::pair<A, B>> : std::true_type {};

template <typename T>
concept RecordType = requires {
    Record<T>::fields;
    Record<T>::name;
};
template <typename T>
concept HasDefaults = requires {
    Record<T>::defaults();
};
template <typename T>
concept HasShortArray = requires {
    Record<T>::short_array;
};
template <typename T>
concept HasOwnWriter = requires(Writer& w, const T& v) {
    Record<T>::write(w, v);
};

template <typename T>
concept DeniesUnknownFields = requires {
    requires Record<T>::deny_unknown_fields;
};

template <typename T>
constexpr size_t field_count() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <typename T>
constexpr std::string_view number_type_name() {
    if constexpr (std::is_same_v<T, uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, unsigned long long>)
        return "u64";
    else if constexpr (std::is_same_v<T, int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<T, int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<T, long long>)
        return "i64";
    else if constexpr (std::is_same_v<T, float>)
        return "f32";
    else if constexpr (std::is_same_v<T, double>)
        return "f64";
    else
        return "a number";
}

template <typename T>
std::string struct_name() {
    std::string s = "struct ";
    s += Record<T>::name;
    return s;
}

template <typename T>
std::string short_array_name() {
    if constexpr (HasShortArray<T>) {
        return std::string(Record<T>::short_array);
    } else {
        return struct_name<T>() + " with " + std::to_string(field_count<T>()) + " elements";
    }
}

template <typename T>
T initial_record() {
    if constexpr (HasDefaults<T>) {
        return Record<T>::defaults();
    } else {
        return T{};
    }
}

// Rounds a double to the nearest float, as a float conversion that saturates to infinity does.
inline float to_float32(double d) {
    constexpr double HALFWAY_ABOVE_MAX = 340282356779733661637539395458142568448.0;  // 0x1.ffffffp127
    if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
        if (std::fabs(d) < HALFWAY_ABOVE_MAX) {
            return d > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
        }
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(d);
}

// ---- readers ----

template <typename In, typename T>
bool read_into(In& in, T& out, std::string_view number_name = {});

template <typename In, typename T>
bool read_integer(In& in, T& out, std::string_view name) {
    Number n;
    if (!in.read_number(n, name)) return false;
    switch (n.kind) {
        case Number::Kind::UInt:
            if (n.u <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
                out = static_cast<T>(n.u);
                return true;
            }
            return in.fail(invalid_value(n, name));
        case Number::Kind::Int:
            if constexpr (std::is_signed_v<T>) {
                if (n.i >= static_cast<int64_t>(std::numeric_limits<T>::min())) {
                    out = static_cast<T>(n.i);
                    return true;
                }
            }
            return in.fail(invalid_value(n, name));
        case Number::Kind::Float:
            break;
    }
    return in.fail("invalid type: " + describe_number(n) + ", expected " + std::string(name));
}

template <typename In, typename T>
bool read_floating(In& in, T& out, std::string_view name) {
    Number n;
    if (!in.read_number(n, name)) return false;
    double d = n.kind == Number::Kind::UInt  ? static_cast<double>(n.u)
               : n.kind == Number::Kind::Int ? static_cast<double>(n.i)
                                             : n.f;
    if constexpr (std::is_same_v<T, float>) {
        out = to_float32(d);
    } else {
        out = static_cast<T>(d);
    }
    return true;
}

// Calls fn(field) for the field with the given index.
template <typename T, typename Fn, size_t... I>
bool visit_field_impl(size_t index, Fn&& fn, std::index_sequence<I...>) {
    bool result = false;
    (void)((I == index ? (result = fn(std::get<I>(Record<T>::fields)), true) : false) || ...);
    return result;
}
template <typename T, typename Fn>
bool visit_field(size_t index, Fn&& fn) {
    return visit_field_impl<T>(index, std::forward<Fn>(fn), std::make_index_sequence<field_count<T>()>{});
}

// The declared keys of a record, in declaration order.
template <typename T, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> field_keys_impl(std::index_sequence<I...>) {
    return {std::get<I>(Record<T>::fields).key...};
}
template <typename T>
constexpr auto field_keys() {
    return field_keys_impl<T>(std::make_index_sequence<field_count<T>()>{});
}

// The field number of a key, or field_count<T>() for a key the record does not declare.
template <typename T, size_t... I>
size_t match_key_impl(std::string_view key, std::index_sequence<I...>) {
    size_t found = sizeof...(I);
    (void)((key == std::get<I>(Record<T>::fields).key ? (found = I, true) : false) || ...);
    return found;
}
template <typename T>
size_t match_key(std::string_view key) {
    return match_key_impl<T>(key, std::make_index_sequence<field_count<T>()>{});
}

// Settles a field that was not given. `array_position` is set for the array form, where a field
// without a default makes the array too short.
template <typename In, typename T, typename F>
bool settle_missing(In& in, T& out, const F& f, size_t index, bool array_form) {
    using M = std::remove_cvref_t<decltype(out.*(f.member))>;
    switch (f.presence) {
        case Presence::Required:
            if (array_form) return in.fail(invalid_length(index, short_array_name<T>()));
            return in.fail(missing_field(f.key));
        case Presence::OptionalString:
            if (array_form) return in.fail(invalid_length(index, short_array_name<T>()));
            out.*(f.member) = M{};
            return true;
        case Presence::FieldDefault:
            out.*(f.member) = M{};
            return true;
        case Presence::RecordDefault:
            return true;  // the record started from its default record
    }
    return true;
}

template <typename In, typename T>
bool read_object_form(In& in, T& out) {
    constexpr size_t N = field_count<T>();
    static_assert(N <= 64, "a record holds at most 64 fields");
    uint64_t seen = 0;
    typename In::Frame frame;
    if (!in.begin_object(frame)) return false;
    std::string_view key;
    for (;;) {
        int r = in.next_key(frame, key);
        if (r < 0) return false;
        if (r == 0) break;
        size_t index = match_key<T>(key);
        if (index == N) {
            if constexpr (DeniesUnknownFields<T>) {
                const auto all = field_keys<T>();
                return in.fail(unknown_field(key, all.data(), all.size()));
            }
            if (!in.colon() || !in.skip()) return false;
            continue;
        }
        uint64_t bit = uint64_t{1} << index;
        if ((seen & bit) && in.reports_duplicates()) return in.fail(duplicate_field(key));
        seen |= bit;
        if (!in.colon()) return false;
        bool ok = visit_field<T>(
            index, [&](const auto& f) { return read_into(in, out.*(f.member), f.number_name); });
        if (!ok) return false;
    }
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
            size_t index = 0;
            ((ok = ok && ((seen >> index) & 1 ? true : settle_missing(in, out, f, index, false)), ++index),
             ...);
        },
        Record<T>::fields);
    if (!ok) return false;
    return in.end_object(frame);
}

template <typename In, typename T>
bool read_array_form(In& in, T& out) {
    typename In::Frame frame;
    if (!in.begin_array(frame)) return false;
    bool ended = false;
    bool ok = true;
    std::apply(
        [&](const auto&... f) {
            size_t index = 0;
            auto one = [&](const auto& fd) {
                if (!ok) return;
                if (!ended) {
                    int r = in.next_element(frame);
                    if (r < 0) {
                        ok = false;
                        return;
                    }
                    if (r == 1) {
                        ok = read_into(in, out.*(fd.member), fd.number_name);
                        return;
                    }
                    ended = true;
                }
                ok = settle_missing(in, out, fd, index, true);
            };
            ((one(f), ++index), ...);
        },
        Record<T>::fields);
    if (!ok) return false;
    return in.end_array(frame);
}

template <typename In, typename T>
bool read_record_into(In& in, T& out) {
    Next next = in.peek();
    if (next == Next::Error) return false;
    if (next == Next::Object) {
        out = initial_record<T>();
        return read_object_form(in, out);
    }
    if (next == Next::Array) {
        out = initial_record<T>();
        return read_array_form(in, out);
    }
    return in.type_error(struct_name<T>());
}

template <typename In, typename T>
bool read_into(In& in, T& out, std::string_view number_name) {
    if constexpr (std::is_same_v<T, bool>) {
        return in.read_bool(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return in.read_string(out);
    } else if constexpr (std::is_same_v<T, Value>) {
        return in.read_any(out);
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer(in, out, number_name.empty() ? number_type_name<T>() : number_name);
    } else if constexpr (std::is_floating_point_v<T>) {
        return read_floating(in, out, number_name.empty() ? number_type_name<T>() : number_name);
    } else if constexpr (IsOptional<T>::value) {
        Next next = in.peek();
        if (next == Next::Error) return false;
        if (next == Next::Null) {
            out.reset();
            return in.read_null();
        }
        typename T::value_type inner{};
        if (!read_into(in, inner, number_name)) return false;
        out = std::move(inner);
        return true;
    } else if constexpr (IsVector<T>::value) {
        Next next = in.peek();
        if (next == Next::Error) return false;
        if (next != Next::Array) return in.type_error("a sequence");
        typename In::Frame frame;
        if (!in.begin_array(frame)) return false;
        out.clear();
        for (;;) {
            int r = in.next_element(frame);
            if (r < 0) return false;
            if (r == 0) break;
            typename T::value_type element{};
            if (!read_into(in, element, number_name)) return false;
            out.push_back(std::move(element));
        }
        return in.end_array(frame);
    } else if constexpr (IsStringMap<T>::value) {
        Next next = in.peek();
        if (next == Next::Error) return false;
        if (next != Next::Object) return in.type_error("a map");
        typename In::Frame frame;
        if (!in.begin_object(frame)) return false;
        out.clear();
        std::string_view key;
        for (;;) {
            int r = in.next_key(frame, key);
            if (r < 0) return false;
            if (r == 0) break;
            std::string owned(key);
            if (!in.colon()) return false;
            typename T::mapped_type value{};
            if (!read_into(in, value, number_name)) return false;
            out.insert_or_assign(std::move(owned), std::move(value));
        }
        return in.end_object(frame);
    } else if constexpr (IsPair<T>::value) {
        Next next = in.peek();
        if (next == Next::Error) return false;
        if (next != Next::Array) return in.type_error(TUPLE_OF_TWO);
        typename In::Frame frame;
        if (!in.begin_array(frame)) return false;
        int r = in.next_element(frame);
        if (r < 0) return false;
        if (r == 0) return in.fail(invalid_length(0, TUPLE_OF_TWO));
        if (!read_into(in, out.first)) return false;
        r = in.next_element(frame);
        if (r < 0) return false;
        if (r == 0) return in.fail(invalid_length(1, TUPLE_OF_TWO));
        if (!read_into(in, out.second)) return false;
        return in.end_array(frame);
    } else if constexpr (RecordType<T>) {
        return read_record_into(in, out);
    } else {
        static_assert(sizeof(T) == 0, "this type has no JSON reading rule");
        return false;
    }
}

}  // namespace detail

template <typename T>
Result<T> read_as(const Value& v, Source source) {
    detail::ValueIn in(v, source);
    T out{};
    if (!detail::read_into(in, out)) return fail(in.take_error());
    return out;
}

template <typename T>
Result<T> read_record(const Value& v, Source source) {
    static_assert(detail::RecordType<T>, "read_record reads records; use read_as for other types");
    return read_as<T>(v, source);
}

template <typename T>
Result<std::vector<T>> read_list(const Value& v, Source source) {
    return read_as<std::vector<T>>(v, source);
}

template <typename T>
Result<T> read_text(std::string_view text) {
    detail::TextIn in(text);
    T out{};
    if (!detail::read_into(in, out) || !in.finish()) return fail(in.take_error());
    return out;
}

// ---- writers ----

template <typename T>
void write_to(Writer& w, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        w.boolean(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        w.string(std::string_view(value));
    } else if constexpr (std::is_same_v<T, Value>) {
        w.value(value);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
        w.unsigned_integer(static_cast<uint64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        w.integer(static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, float>) {
        w.float32(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        w.float64(static_cast<double>(value));
    } else if constexpr (detail::IsOptional<T>::value) {
        if (value) {
            write_to(w, *value);
        } else {
            w.null();
        }
    } else if constexpr (detail::IsVector<T>::value) {
        w.begin_array();
        for (const auto& element : value) {
            if constexpr (std::is_same_v<typename T::value_type, bool>) {
                w.boolean(static_cast<bool>(element));
            } else {
                write_to(w, element);
            }
        }
        w.end_array();
    } else if constexpr (detail::IsStringMap<T>::value) {
        w.begin_object();
        for (const auto& [k, v] : value) {
            w.key(k);
            write_to(w, v);
        }
        w.end_object();
    } else if constexpr (detail::IsPair<T>::value) {
        w.begin_array();
        write_to(w, value.first);
        write_to(w, value.second);
        w.end_array();
    } else if constexpr (detail::RecordType<T>) {
        if constexpr (detail::HasOwnWriter<T>) {
            Record<T>::write(w, value);
        } else {
            w.begin_object();
            std::apply(
                [&](const auto&... f) {
                    auto one = [&](const auto& fd) {
                        const auto& member = value.*(fd.member);
                        if constexpr (requires { member.empty(); }) {
                            if (fd.write_rule == WriteRule::OmitEmpty && member.empty()) return;
                        }
                        w.key(fd.key);
                        write_to(w, member);
                    };
                    (one(f), ...);
                },
                Record<T>::fields);
            w.end_object();
        }
    } else {
        static_assert(sizeof(T) == 0, "this type has no JSON writing rule");
    }
}

template <typename T>
Result<Value> to_value(const T& value) {
    return parse_value(write(value));
}

}  // namespace lumaret::json
