/*
 * Answers the page's push commands without doing any push work. A call enters at
 * push_command_gate, which refuses unknown names and hands the rest to push_dispatch, which spawns
 * a task on the app's runtime to run the matching body from kCommands. The body reads what it
 * needs from the message, checks the window and answers through the call's resolver before the
 * task ends. setup_push_state has to run before the first command, because the bodies look up the
 * PushPluginState it registers.
 */
#include "plugins/native_push_plugin.h"

#include <array>
#include <utility>

#include "plugins/reject_plugin_call.h"
#include "shell/readers.h"

namespace quillora::plugins {

// ---- The platform bridge -------------------------------------------------------------------

PushReceipt native_push_bridge(const PushPluginState&, std::string_view) {
    // No system push service on this platform: every question gets the same answer at once.
    return PushReceipt{PushStatus::Unsupported, std::nullopt};
}

namespace {

// A result without a value (null to the page) or a refusal carrying a text.
using UnitOrErrorText = std::expected<void, std::string_view>;

// Turns the sense around: an absent message is success, a present one becomes the error.
UnitOrErrorText unit_or_error_text(std::optional<std::string_view> message) {
    if (message) return std::unexpected(*message);
    return {};
}

void answer(shell::Resolver& resolver, const UnitOrErrorText& result) {
    if (result) {
        resolver.resolve(Json(nullptr));
    } else {
        reject_plugin_call(resolver, result.error());
    }
}

// ---- The five command bodies ---------------------------------------------------------------

// The frame shared by all five: the window, then the marker state, then the command's own
// argument (an argument error wins over the window check), then the window check.
struct Frame {
    // Shared ownership keeps the window and the state alive for as long as the body holds the
    // frame.
    std::shared_ptr<shell::Window> window;
    std::shared_ptr<PushPluginState> push;
};

std::expected<Frame, Json> read_frame(const shell::InvokeMessage& message) {
    auto window = shell::read_window(message);
    if (!window) return std::unexpected(window.error());
    auto push = shell::read_state<PushPluginState>(message);
    if (!push) return std::unexpected(push.error());
    return Frame{std::move(*window), std::move(*push)};
}

// These commands have no argument of their own, so the window check follows the frame directly. A
// refusal ends the command before the bridge is asked.
void ask_bridge(shell::Invoke& call, std::string_view method) {
    auto frame = read_frame(call.message);
    if (!frame) return call.resolver.reject(frame.error());
    if (auto refused = require_main_window_for_push(frame->window->label())) {
        return reject_plugin_call(call.resolver, *refused);
    }
    call.resolver.resolve(write_push_receipt(native_push_bridge(*frame->push, method)));
}

void get_token(shell::Invoke& call) {
    ask_bridge(call, "getToken");
}

void status(shell::Invoke& call) {
    ask_bridge(call, "status");
}

// The flag is read to refuse a call without a proper boolean; true and false lead to the same
// answer.
void set_enabled(shell::Invoke& call) {
    auto frame = read_frame(call.message);
    if (!frame) return call.resolver.reject(frame.error());
    auto enabled = shell::read_bool(call.message, "enabled");
    if (!enabled) return call.resolver.reject(enabled.error());
    answer(call.resolver, unit_or_error_text(require_main_window_for_push(frame->window->label())));
}

void subscribe(shell::Invoke& call) {
    auto frame = read_frame(call.message);
    if (!frame) return call.resolver.reject(frame.error());
    std::optional<shell::Channel> on_event;
    if (auto channel = shell::read_channel(call.message, "onEvent")) {
        on_event.emplace(std::move(*channel));
    } else {
        return call.resolver.reject(channel.error());
    }
    // The refusal is a view of a constant, not of the window or the channel, so it is still valid
    // after the reset below.
    const auto refused = require_main_window_for_push(frame->window->label());
    on_event.reset();  // nothing is ever sent on it, whatever the window check said
    answer(call.resolver, unit_or_error_text(refused));
}

void unsubscribe(shell::Invoke& call) {
    auto frame = read_frame(call.message);
    if (!frame) return call.resolver.reject(frame.error());
    auto channel_id = shell::read_u64(call.message, "channelId");
    if (!channel_id) return call.resolver.reject(channel_id.error());
    answer(call.resolver, unit_or_error_text(require_main_window_for_push(frame->window->label())));
}

// ---- The plugin ----------------------------------------------------------------------------

using Body = void (*)(shell::Invoke&);

// In the order the names are compared.
constexpr std::array<std::pair<std::string_view, Body>, 5> kCommands = {{
    {"get_token", get_token},
    {"status", status},
    {"subscribe", subscribe},
    {"unsubscribe", unsubscribe},
    {"set_enabled", set_enabled},
}};

// Exact, case-sensitive match; nullptr stands for an unknown name, and both callers test for it.
Body body_named(std::string_view name) {
    for (const auto& [text, body] : kCommands)
        if (name == text) return body;
    return nullptr;
}

// Takes the call by value so that it lives in the coroutine's own frame; the body borrows it by
// reference and has returned before the frame goes away.
platform::Task<void> run_body(Body body, shell::Invoke call) {
    body(call);
    co_return;
}

}  // namespace

// There is no default label, so a compiler with switch warnings on can point out a new enumerator
// without a text. Disabled shares the final return with values outside the enum.
std::string_view push_status_text(PushStatus status) {
    switch (status) {
        case PushStatus::Granted:
            return "granted";
        case PushStatus::Denied:
            return "denied";
        case PushStatus::Unsupported:
            return "unsupported";
        case PushStatus::Unavailable:
            return "unavailable";
        case PushStatus::Disabled:
            break;
    }
    return "disabled";
}

// The bridge's answer here has no token, so the page gets {"status":"unsupported"} rather than a
// null token.
Json write_push_receipt(const PushReceipt& receipt) {
    Json out = Json::object();
    out["status"] = push_status_text(receipt.status);
    if (receipt.token) out["token"] = *receipt.token;
    return out;
}

std::optional<std::string_view> require_main_window_for_push(std::string_view label) {
    if (label == "main") return std::nullopt;
    return kPushWindowRefusal;
}

std::expected<void, std::string> setup_push_state(const shell::AppHandle& app) {
    app->manage_once(std::make_shared<PushPluginState>());
    return {};
}

// The name is looked up before the call is moved away, since a refusal needs the resolver inside
// it. The result is true for a refusal too: the call has been answered.
bool push_command_gate(shell::Invoke call) {
    if (body_named(call.message.command) != nullptr) return push_dispatch(std::move(call));
    reject_plugin_call(call.resolver, kUnsupportedPushCommand);
    return true;
}

// False means the name is unknown and nothing was answered.
bool push_dispatch(shell::Invoke call) {
    const Body body = body_named(call.message.command);
    if (body == nullptr) return false;
    // Fetched first, because moving the call into the task takes message.app along with it.
    platform::Runtime& runtime = call.message.app->runtime();
    runtime.spawn(run_body(body, std::move(call)));
    return true;
}

shell::Plugin push_plugin() {
    return shell::Plugin{"quillora-push", std::nullopt, push_command_gate,
                         [](const shell::AppHandle& app, const Json*) { return setup_push_state(app); }};
}

}  // namespace quillora::plugins
