#include "lib/dispatch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "lib/command_args.h"
#include "lib/command_table.h"
#include "lib/executor.h"

namespace lumaret {
namespace {

// The threads behind the commands. Created on first use and deliberately never destroyed, so that
// no call can outlive its runtime during the process's own exit.
struct CommandRuntime {
    exec::SerialQueue commands{"lumaret-command"};
    exec::ThreadPool workers{{
        .name = "lumaret-worker",
        .running_limit = std::max<size_t>(2, std::thread::hardware_concurrency()),
        .max_threads = std::max<size_t>(2, std::thread::hardware_concurrency()) + 512,
        .keep_alive = std::chrono::seconds(10),
    }};
    exec::ThreadPool blocking{{
        .name = "lumaret-blocking",
        .running_limit = 512,
        .max_threads = 512,
        .keep_alive = std::chrono::seconds(10),
    }};
};

CommandRuntime& runtime() {
    static CommandRuntime* rt = new CommandRuntime();
    return *rt;
}

std::string json_string(std::string_view text) {
    return json::write(json::Value(text));
}

// Guarantees the single answer of one call: the first answer goes through, a later one is
// ignored, and a call destroyed without an answer is answered with the dropped text.
class AnswerOnce {
public:
    AnswerOnce(std::shared_ptr<Responder> responder, const CommandSpec* spec)
        : responder_(std::move(responder)), spec_(spec) {}
    AnswerOnce(AnswerOnce&& other) noexcept : responder_(std::move(other.responder_)), spec_(other.spec_) {}
    AnswerOnce(const AnswerOnce&) = delete;
    AnswerOnce& operator=(const AnswerOnce&) = delete;
    AnswerOnce& operator=(AnswerOnce&&) = delete;

    ~AnswerOnce() {
        if (responder_) {
            reject_text(task_failure_text(spec_->family, COMMAND_DROPPED));
        }
    }

    void answer(Result<std::string> result) {
        if (result.ok()) {
            if (auto r = take()) {
                r->resolve(std::move(result).value());
            }
        } else {
            reject_text(result.message());
        }
    }

private:
    std::shared_ptr<Responder> take() { return std::exchange(responder_, nullptr); }
    void reject_text(std::string_view text) {
        if (auto r = take()) {
            r->reject(json_string(text));
        }
    }

    std::shared_ptr<Responder> responder_;
    const CommandSpec* spec_;
};

// Runs one command on the calling thread and answers it. An exception that escapes the handler
// outside its blocking operation still answers the call, in the words of the command's family.
void run_command(const CommandSpec& spec, const json::Value& args, bool bytes_payload, AnswerOnce& answer) {
    CommandArgs command_args(spec.name, args, bytes_payload);
    if (spec.mode == RunMode::Async) {
        command_args.set_async(&runtime().blocking, spec.family);
    }
    Result<std::string> result = fail("");
    try {
        result = spec.handler(command_args);
    } catch (const std::exception& e) {
        result = fail(task_failure_text(spec.family, std::string("command failed: ") + e.what()));
    } catch (...) {
        result = fail(task_failure_text(spec.family, "command failed"));
    }
    answer.answer(std::move(result));
}

}  // namespace

std::string command_not_found(std::string_view name) {
    std::string text = "Command ";
    text += name;
    text += " not found";
    return text;
}

bool dispatch_command(CommandCall call) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) {
        return false;
    }
    exec::Job job = [spec, args = std::move(call.args), bytes = call.bytes_payload,
                     answer = AnswerOnce(std::move(call.responder), spec)]() mutable {
        run_command(*spec, args, bytes, answer);
    };
    // A refused job (the runtime shut down) is destroyed unrun and answers with its dropped text.
    if (spec->mode == RunMode::Sync) {
        runtime().commands.submit(std::move(job));
    } else {
        runtime().workers.submit(std::move(job));
    }
    return true;
}

void shutdown_command_runtime() {
    CommandRuntime& rt = runtime();
    rt.commands.shutdown();
    // Blocking operations first: a task waiting for one is woken by its cancellation and answers.
    rt.blocking.shutdown();
    rt.workers.shutdown();
}

}  // namespace lumaret
