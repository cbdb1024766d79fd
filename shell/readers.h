// Argument readers used by command bodies. Each failure is the shell's own error value (a JSON
// string) and is answered to the page as it stands.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/channel.h"
#include "shell/invoke.h"
#include "shell/type_name.h"

namespace quillora::shell {

// "invalid args `KEY` for command `CMD`: REASON"
Json invalid_args(std::string_view command, std::string_view key, std::string_view reason);

std::expected<std::shared_ptr<Window>, Json> read_window(const InvokeMessage& message);

template <class T>
std::expected<std::shared_ptr<T>, Json> read_state(const InvokeMessage& message) {
    if (message.app) {
        if (auto state = message.app->state<T>()) return state;
    }
    return std::unexpected(Json("state not managed for field `state` on command `" + message.command +
                                "`. You must call `.manage()` before using this command (type " +
                                std::string(type_name<T>()) + ")"));
}

std::expected<std::string, Json> read_text(const InvokeMessage& message, std::string_view key);
std::expected<bool, Json> read_bool(const InvokeMessage& message, std::string_view key);
std::expected<std::uint64_t, Json> read_u64(const InvokeMessage& message, std::string_view key);
std::expected<Json, Json> read_value(const InvokeMessage& message, std::string_view key);
std::expected<Channel, Json> read_channel(const InvokeMessage& message, std::string_view key);

}  // namespace quillora::shell
