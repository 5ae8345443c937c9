#pragma once

// The one door from the front-end to the back-end. A host hands every command call to
// `dispatch_command`; a known command is answered exactly once, later, from the thread that ran
// it:
//
//   * synchronous commands run one at a time, in arrival order, on one dedicated command thread,
//     so they keep their order without holding up the host's main thread;
//   * asynchronous commands run as tasks on the worker pool, their blocking operations on the
//     blocking pool.
//
// Success answers carry the result's compact JSON text; failures carry a JSON value, for the
// application commands always a JSON string with the error sentence.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace lumaret {

class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(std::string json_text) = 0;
    virtual void reject(std::string json_text) = 0;
};

struct CommandCall {
    std::string name;
    json::Value args;
    // The host received a raw bytes payload instead of an argument object.
    bool bytes_payload = false;
    std::shared_ptr<Responder> responder;
};

// True when the name is one of the application's commands: the call is then answered (now or by
// its task). False for an unknown name: the call is left unanswered and the host answers it with
// `command_not_found`.
bool dispatch_command(CommandCall call);

// "Command NAME not found".
std::string command_not_found(std::string_view name);

// The names of every application command.
std::span<const std::string_view> command_names();

// The text a call is answered with when it was dropped unrun (the runtime shut down first), in
// the words of its command's family.
inline constexpr std::string_view COMMAND_DROPPED = "the command was cancelled before it ran";

// Lets the running commands finish, answers every queued call with its dropped text and joins
// the runtime's threads. Later calls are answered the same way at once. For a host's orderly exit.
void shutdown_command_runtime();

}  // namespace lumaret
