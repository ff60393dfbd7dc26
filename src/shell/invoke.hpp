#pragma once
// The contract between the page's transport (the loopback bridge) and the command
// dispatcher.
#include "core/json.hpp"
#include "core/result.hpp"

#include <functional>
#include <string>
#include <variant>

namespace zz::shell {

// One command's answer: its JSON value, or one error message.
using CommandReply = Result<Json>;
// Answers an invocation exactly once, from any thread.
using ReplyFn = std::function<void(CommandReply)>;

struct Invocation {
    std::string command;
    // The JSON arguments object, or a raw byte body (which fails every argument read).
    std::variant<Json, std::string> arguments;
    ReplyFn reply;
};

// Takes every invocation of the page; the dispatcher answers each one, unknown
// names included.
using InvokeHandler = std::function<void(Invocation)>;

// Runs a job on the UI thread, one at a time, in order with window and tray events.
using UiPoster = std::function<void(std::function<void()>)>;

// Sends an event to the page ("hotkey-action" with its payload).
using EventSink = std::function<void(const std::string& event, const Json& payload)>;

} // namespace zz::shell
