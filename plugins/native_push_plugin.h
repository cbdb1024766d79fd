// The "quillora-push" plugin. This platform has no push service to bridge to: get_token and
// status answer that push is unsupported, without a token; set_enabled, subscribe and
// unsubscribe check their argument and the window and answer null.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"

namespace quillora::plugins {

// The plugin's shared state: a marker without data.
struct PushPluginState {};

enum class PushStatus { Granted, Denied, Unsupported, Unavailable, Disabled };
std::string_view push_status_text(PushStatus status);

struct PushReceipt {
    PushStatus status = PushStatus::Unsupported;
    std::optional<std::string> token;  // left out of the JSON object when absent
};
Json write_push_receipt(const PushReceipt& receipt);

inline constexpr std::string_view kPushWindowRefusal = "Push is unavailable to this window";
inline constexpr std::string_view kUnsupportedPushCommand = "Unsupported push command";

// The platform bridge, asked with the method "getToken" or "status".
PushReceipt native_push_bridge(const PushPluginState& state, std::string_view method);

// Nothing when the label is "main", byte for byte; the refusal text otherwise.
std::optional<std::string_view> require_main_window_for_push(std::string_view label);

// Registers the marker state once; a second run changes nothing. Never fails.
std::expected<void, std::string> setup_push_state(const shell::AppHandle& app);
// Every call that passed the permission check; refuses names that are not the plugin's own.
bool push_command_gate(shell::Invoke call);
bool push_dispatch(shell::Invoke call);

shell::Plugin push_plugin();

}  // namespace quillora::plugins
