#pragma once

// Poisoned locks. A mutex whose holder leaves through an exception may guard half-changed data, so
// the module that owns it marks it poisoned and refuses every later hold with POISONED_LOCK for the
// rest of the run (tests reset it). Our code throws nothing; what unwinds comes from the standard
// library, such as a failed allocation.

#include <exception>
#include <string_view>

namespace lumaret {

inline constexpr std::string_view POISONED_LOCK = "poisoned lock: another task failed inside";

// Tells whether the scope it was made in is being left by an exception that was not yet in flight
// when it was made: the holder failed inside. Copied along with a movable guard.
class UnwindCheck {
public:
    UnwindCheck() noexcept : exceptions_(std::uncaught_exceptions()) {}
    bool unwinding() const noexcept { return std::uncaught_exceptions() > exceptions_; }

private:
    int exceptions_;
};

// Sets `poisoned` when the scope it lives in is left by an exception. Declared after the lock it
// watches, so that the mark is set before the lock is released.
class PoisonOnUnwind {
public:
    explicit PoisonOnUnwind(bool& poisoned) noexcept : poisoned_(poisoned) {}
    ~PoisonOnUnwind() {
        if (check_.unwinding()) poisoned_ = true;
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

private:
    bool& poisoned_;
    UnwindCheck check_;
};

}  // namespace lumaret
