/*
 * Reads the argument slots of one command and runs its blocking operation. Readers such as `text`
 * fetch a value through `required` or `optional`, convert it with a JSON reader and pass the
 * outcome through `wrap`, so that a conversion error names the key and the command. `run_blocking`
 * calls the job on the current thread or, once `set_async` has supplied a pool, submits it as a
 * `BlockingJob` and waits on a shared `Join`. Both ways yield an optional failure description,
 * which `task_failure_text` then words for the command's family.
 */
#include "lib/command_args.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "lib/executor.h"
#include "vault/path_text.h"

namespace lumaret {
namespace {

std::atomic<InjectedFault> injected_fault{InjectedFault::None};

// Blocking operations are numbered so that a failure description names the one that failed.
std::atomic<uint64_t> next_task_id{1};

// With id 7 and "disk full" this gives "task 7 failed: disk full"; an empty `what` leaves the
// colon out and gives "task 7 failed".
std::string failed_description(uint64_t id, std::string_view what) {
    std::string text = "task " + std::to_string(id) + " failed";
    if (!what.empty()) {
        text += ": ";
        text += what;
    }
    return text;
}

std::string cancelled_description(uint64_t id) {
    return "task " + std::to_string(id) + " was cancelled";
}

// Runs the operation and turns an escaping exception into a description; empty on success.
std::optional<std::string> run_guarded(uint64_t id, const std::function<void()>& job) {
    try {
        // Thrown inside the `try`, the injected fault takes the same path as an exception from the
        // job, which is not called in that case.
        if (injected_fault.load() == InjectedFault::Throw) {
            throw std::runtime_error(std::string(INJECTED_FAULT_MESSAGE));
        }
        job();
        return std::nullopt;
    } catch (const std::exception& e) {
        return failed_description(id, e.what());
    } catch (...) {
        return failed_description(id, "");
    }
}

// What the waiting task and the blocking operation share. The operation's wrapper reports on it
// exactly once: from its call when it ran, from its destructor when it was dropped unrun.
struct Join {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    std::optional<std::string> failure;

    void finish(std::optional<std::string> result) {
        // Both fields change under the mutex, so a waiter that sees `finished` also sees the
        // matching `failure`.
        std::lock_guard lock(mutex);
        failure = std::move(result);
        finished = true;
        cv.notify_all();
    }
};

// A non-null `join_` means that this object still owes the waiter a report. Moving hands that duty
// on and leaves the source null, so destroying a moved-from object reports nothing. Copying is
// deleted because two owners would each report.
class BlockingJob {
public:
    BlockingJob(uint64_t id, const std::function<void()>* job, std::shared_ptr<Join> join)
        : id_(id), job_(job), join_(std::move(join)) {}
    BlockingJob(BlockingJob&& other) noexcept
        : id_(other.id_), job_(other.job_), join_(std::move(other.join_)) {}
    BlockingJob(const BlockingJob&) = delete;
    BlockingJob& operator=(const BlockingJob&) = delete;
    BlockingJob& operator=(BlockingJob&&) = delete;

    ~BlockingJob() {
        if (join_) {
            join_->finish(cancelled_description(id_));
        }
    }

    void operator()() {
        // Emptying `join_` first keeps the destructor from reporting a cancellation after a run.
        // `finish` comes last because the waiter may return as soon as it is called, and `*job_`
        // may then be gone.
        auto join = std::move(join_);
        join->finish(run_guarded(id_, *job_));
    }

private:
    uint64_t id_;
    const std::function<void()>* job_;  // lives on the waiting task's stack until `finish`
    std::shared_ptr<Join> join_;
};

}  // namespace

// Takes the key before the command, while the two inner-text builders below take the command
// first. All are string views, so swapped arguments would still compile.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += inner;
    return text;
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " expected a value for key ";
    text += key;
    text += " but the IPC call used a bytes payload";
    return text;
}

// For the description "task 5 failed: disk full", `JoinError` gives "Task join error: task 5
// failed: disk full", `AttachmentOpenFailed` drops the description for its fixed code, and
// `Description` returns it unchanged.
std::string task_failure_text(TaskFailure family, std::string_view description) {
    switch (family) {
        case TaskFailure::JoinError:
            return std::string(TASK_JOIN_ERROR_PREFIX) + std::string(description);
        case TaskFailure::AttachmentOpenFailed:
            return std::string(ATTACHMENT_OPEN_FAILED);
        case TaskFailure::Description:
            break;
    }
    return std::string(description);
}

void inject_blocking_fault_for_tests(InjectedFault fault) {
    injected_fault.store(fault);
}

// `command_` is a view and `args_` a reference, so the command's name must outlive this object
// just as the arguments must.
CommandArgs::CommandArgs(std::string_view command, const json::Value& args, bool bytes_payload)
    : command_(command), args_(args), bytes_payload_(bytes_payload) {}

// A non-null pool is what makes `run_blocking` leave the current thread. The pool is not owned
// here and must outlive the blocking calls.
void CommandArgs::set_async(exec::ThreadPool* blocking_pool, TaskFailure family) {
    blocking_pool_ = blocking_pool;
    family_ = family;
}

Result<const json::Value*> CommandArgs::required(std::string_view key) const {
    // Checked before the lookup, so a bytes payload fails with its own text whichever key is asked
    // for.
    if (bytes_payload_) {
        return fail(invalid_args_text(key, command_, bytes_payload_text(command_, key)));
    }
    const json::Value* v = args_.find(key);
    if (!v) {
        return fail(invalid_args_text(key, command_, missing_key_text(command_, key)));
    }
    return v;
}

Result<const json::Value*> CommandArgs::optional(std::string_view key) const {
    if (bytes_payload_) {
        return fail(invalid_args_text(key, command_, bytes_payload_text(command_, key)));
    }
    const json::Value* v = args_.find(key);
    if (!v || v->is_null()) {
        // Absence is a successful result holding a null pointer, distinct from a failure, so
        // callers test the pointer before they read through it.
        return static_cast<const json::Value*>(nullptr);
    }
    return v;
}

Result<std::string> CommandArgs::text(std::string_view key) const {
    const json::Value* v = TRY(required(key));
    return wrap(key, json::read_as<std::string>(*v));
}

Result<std::optional<std::string>> CommandArgs::opt_text(std::string_view key) const {
    const json::Value* v = TRY(optional(key));
    if (!v) {
        return std::optional<std::string>();
    }
    std::string s = TRY(wrap(key, json::read_as<std::string>(*v)));
    return std::optional<std::string>(std::move(s));
}

Result<std::string> CommandArgs::vault_path(std::string_view key) const {
    std::string path = TRY(text(key));
    TRY(vault::refuse_control_characters(path));
    return path;
}

Result<std::string> CommandArgs::path_id(std::string_view key) const {
    std::string id = TRY(text(key));
    TRY(vault::refuse_control_characters(id));
    return id;
}

Result<std::optional<std::string>> CommandArgs::opt_path_id(std::string_view key) const {
    std::optional<std::string> id = TRY(opt_text(key));
    // An absent id skips the check and is returned as an empty optional.
    if (id) TRY(vault::refuse_control_characters(*id));
    return id;
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
    const json::Value* v = TRY(required(key));
    return wrap(key, json::read_as<bool>(*v));
}

Result<std::optional<bool>> CommandArgs::opt_boolean(std::string_view key) const {
    const json::Value* v = TRY(optional(key));
    if (!v) {
        return std::optional<bool>();
    }
    bool b = TRY(wrap(key, json::read_as<bool>(*v)));
    return std::optional<bool>(b);
}

Result<uint64_t> CommandArgs::u64(std::string_view key) const {
    const json::Value* v = TRY(required(key));
    return wrap(key, json::read_as<uint64_t>(*v));
}

Result<std::optional<std::vector<std::string>>> CommandArgs::opt_text_list(std::string_view key) const {
    const json::Value* v = TRY(optional(key));
    if (!v) {
        return std::optional<std::vector<std::string>>();
    }
    auto items = TRY(wrap(key, json::read_list<std::string>(*v)));
    return std::optional<std::vector<std::string>>(std::move(items));
}

Result<std::optional<std::string>> CommandArgs::channel(std::string_view key) const {
    const json::Value* v = TRY(optional(key));
    if (!v) {
        return std::optional<std::string>();
    }
    // A value that is not an object ends in the same error as an object without the key or with a
    // non-string id. So an id of "7" is accepted and the number 7 is refused.
    const json::Value* id = v->is_object() ? v->find(CHANNEL_KEY) : nullptr;
    if (!id || !id->is_string()) {
        return fail(invalid_args_text(key, command_, json::invalid_type(*v, "a progress channel")));
    }
    return std::optional<std::string>(id->as_string());
}

Status CommandArgs::check_record_shape(std::string_view key, const json::Value& v) const {
    if (v.is_object() || v.is_array()) {
        return {};
    }
    return fail(invalid_args_text(key, command_, json::invalid_type(v, "a record")));
}

Status CommandArgs::run_blocking(const std::function<void()>& job) const {
    const uint64_t id = next_task_id.fetch_add(1);
    std::optional<std::string> failure;
    if (!blocking_pool_) {
        // Without a pool the job runs here. The `Cancel` fault is tested only in the branches that
        // have a pool to drop the job.
        failure = run_guarded(id, job);
    } else if (injected_fault.load() == InjectedFault::Cancel) {
        failure = cancelled_description(id);
    } else {
        auto join = std::make_shared<Join>();
        // The waiting worker counts as blocked, so its pool may start a spare worker meanwhile.
        exec::ThreadPool::BlockedScope blocked(exec::ThreadPool::current());
        // Submitted before the mutex is taken, because `finish` locks it too and would deadlock if
        // the job were destroyed on this thread during the call. The pointer to `job` stays valid
        // because this function waits for `finished`.
        blocking_pool_->submit(BlockingJob(id, &job, join));
        std::unique_lock lock(join->mutex);
        // The predicate covers a job that finished before the wait began, as well as spurious
        // wake-ups.
        join->cv.wait(lock, [&] { return join->finished; });
        failure = std::move(join->failure);
    }
    if (failure) {
        return fail(task_failure_text(family_, *failure));
    }
    return {};
}

}  // namespace lumaret
