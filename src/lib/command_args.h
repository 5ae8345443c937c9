#pragma once

// The arguments of one command call, read slot by slot.
//
// Every reader returns a `Result` whose error is already the complete text the front-end receives:
//
//     invalid args `{key}` for command `{command}`: {inner}
//
// where the inner text is "command {command} missing required key {key}", the JSON reader's own
// message, or the bytes-payload text. A handler reads its slots in its fixed order with `TRY`, so
// the first failing slot answers the call and the operation never runs.
//
// Optional slots treat a missing key and null alike. A required slot given null fails as a type
// mismatch, because null is a value of the wrong type, not a missing key.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lumaret {

namespace exec {
class ThreadPool;
}

// How an asynchronous command words the failure of its blocking operation (an exception escaped
// it, or the runtime dropped it unrun).
enum class TaskFailure : uint8_t {
    Description,           // the runtime's description alone
    JoinError,             // "Task join error: " + the description
    AttachmentOpenFailed,  // the fixed code "attachment_open_failed"
};

inline constexpr std::string_view TASK_JOIN_ERROR_PREFIX = "Task join error: ";
inline constexpr std::string_view ATTACHMENT_OPEN_FAILED = "attachment_open_failed";

// The front-end passes a progress channel as this one-member object.
inline constexpr std::string_view CHANNEL_KEY = "__lumaretChannel";

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
// The failure text of a blocking operation for a command of this family.
std::string task_failure_text(TaskFailure family, std::string_view description);

class CommandArgs {
public:
    // `args` must outlive this object.
    CommandArgs(std::string_view command, const json::Value& args, bool bytes_payload = false);

    // Asynchronous commands: blocking operations run on `pool` and fail in the family's words.
    void set_async(exec::ThreadPool* blocking_pool, TaskFailure family);

    std::string_view command() const { return command_; }

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> opt_boolean(std::string_view key) const;
    Result<uint64_t> u64(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
    // A folder the page names on this machine (the vault folder above all): the text exactly as
    // sent, refused with "Path contains a control character" when it holds one. Every command takes
    // its vault path through here, so that no file-system call ever sees a text that the kernel
    // would read shorter than the code does. The refusal is the whole error text, as the path guard
    // gives it for relative paths.
    Result<std::string> vault_path(std::string_view key) const;
    // An id that names a file in one of the application's folders (a trash item, a history version,
    // a draft, a backup, a conflict, a share), under the same rule as `vault_path`.
    Result<std::string> path_id(std::string_view key) const;
    Result<std::optional<std::string>> opt_path_id(std::string_view key) const;
    // The id of a progress channel; none when the key is missing or null.
    Result<std::optional<std::string>> channel(std::string_view key) const;

    // A record in object or array form. `json::Value` takes an object or an array as it stands, for
    // records whose reader does not exist yet.
    template <typename T>
    Result<T> record(std::string_view key) const {
        const json::Value* v = TRY(required(key));
        if constexpr (std::is_same_v<T, json::Value>) {
            TRY(check_record_shape(key, *v));
            return *v;
        } else {
            return wrap(key, json::read_record<T>(*v, json::Source::Parsed));
        }
    }

    template <typename T>
    Result<std::optional<T>> opt_record(std::string_view key) const {
        const json::Value* v = TRY(optional(key));
        if (!v) {
            return std::optional<T>();
        }
        if constexpr (std::is_same_v<T, json::Value>) {
            TRY(check_record_shape(key, *v));
            return std::optional<T>(*v);
        } else {
            T value = TRY(wrap(key, json::read_record<T>(*v, json::Source::Parsed)));
            return std::optional<T>(std::move(value));
        }
    }

    // A list argument: an array (null is an error), every element read, the first bad one failing it.
    template <typename T>
    Result<std::vector<T>> list(std::string_view key) const {
        const json::Value* v = TRY(required(key));
        return wrap(key, json::read_list<T>(*v, json::Source::Parsed));
    }

    // Runs a blocking operation. In an asynchronous command it runs on the blocking pool while the
    // task waits; should it throw or be dropped unrun, the command's family text is returned instead
    // of its result. In a synchronous command it runs right here.
    template <typename F>
    auto blocking(F&& fn) const -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        std::optional<R> out;
        Status joined = run_blocking([&] { out.emplace(fn()); });
        if (!joined.ok()) {
            return std::move(joined).error();
        }
        return std::move(*out);
    }

private:
    // The value under `key`, or the missing-key / bytes-payload failure.
    Result<const json::Value*> required(std::string_view key) const;
    // The value under `key`, or nullptr when it is missing or null.
    Result<const json::Value*> optional(std::string_view key) const;
    template <typename T>
    Result<T> wrap(std::string_view key, Result<T> inner) const {
        if (!inner.ok()) {
            return fail(invalid_args_text(key, command_, inner.message()));
        }
        return inner;
    }
    Status check_record_shape(std::string_view key, const json::Value& v) const;
    Status run_blocking(const std::function<void()>& job) const;

    std::string_view command_;
    const json::Value& args_;
    bool bytes_payload_;
    exec::ThreadPool* blocking_pool_ = nullptr;
    TaskFailure family_ = TaskFailure::Description;
};

// ---- Test hooks ----

// What the next blocking operations do instead of running, while set.
enum class InjectedFault : uint8_t {
    None,
    Throw,   // the operation throws an exception
    Cancel,  // the operation is dropped unrun, as at a shutdown of the runtime
};
// Tests only: makes every blocking operation fail this way until reset with `InjectedFault::None`.
void inject_blocking_fault_for_tests(InjectedFault fault);
// The message of the exception that `InjectedFault::Throw` raises.
inline constexpr std::string_view INJECTED_FAULT_MESSAGE = "injected fault";

}  // namespace lumaret
