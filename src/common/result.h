#pragma once

// Errors are values. A `Result<T>` holds either the value or the exact English sentence that the
// user (or the front-end's translation table) will see. The sentence is built once, where the
// failure is known, and travels unchanged to the command boundary.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumaret {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
    bool operator==(const Error&) const = default;
};

// Makes an `Error`; reads well at the call site: `return fail("Path escapes vault root");`.
inline Error fail(std::string text) { return Error{std::move(text)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
    template <typename U,
              typename = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, Error> &&
                                          !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& {
        assert(!ok());
        return std::get<1>(state_);
    }
    Error&& error() && {
        assert(!ok());
        return std::get<1>(std::move(state_));
    }
    const std::string& message() const { return error().message; }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    void value() const { assert(ok()); }

    const Error& error() const& {
        assert(failed_);
        return error_;
    }
    Error&& error() && {
        assert(failed_);
        return std::move(error_);
    }
    const std::string& message() const { return error().message; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

namespace detail {
template <typename R>
decltype(auto) take_value(R&& r) {
    if constexpr (std::is_void_v<typename std::decay_t<R>::value_type>) {
        return;
    } else {
        return std::move(r).value();
    }
}
}  // namespace detail

}  // namespace lumaret

// TRY(expr): evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value (GNU statement expression, as GCC and Clang support).
#define TRY(expr)                                             \
    __extension__({                                                        \
        auto _lumaret_try = (expr);                           \
        if (!_lumaret_try.ok()) {                             \
            return std::move(_lumaret_try).error();           \
        }                                                     \
        ::lumaret::detail::take_value(std::move(_lumaret_try)); \
    })
