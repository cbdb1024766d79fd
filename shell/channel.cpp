/*
 * Sends JSON to one page channel through the application core, and converts between channel ids
 * and the prefixed text that names them in arguments.
 */
#include "shell/channel.h"

#include <charconv>

#include "shell/app.h"

namespace quillora::shell {
namespace {
constexpr std::string_view kPrefix = "__CHANNEL__:";
}

void Channel::send(const Json& message) const {
    send_json_text(message.dump());
}

void Channel::send_json_text(std::string json_text) const {
    // Once the core is gone, the message is dropped without an error.
    if (auto app = app_.lock()) app->send_channel(window_label_, id_, std::move(json_text));
}

std::optional<std::uint64_t> Channel::parse_arg(std::string_view text) {
    if (!text.starts_with(kPrefix)) return std::nullopt;
    const auto digits = text.substr(kPrefix.size());
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The whole rest must be a decimal number that fits 64 bits: "12" passes, while "12x", "-1"
    // and an empty rest fail.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return id;
}

std::string Channel::arg_text(std::uint64_t id) {
    return std::string(kPrefix) + std::to_string(id);
}

}  // namespace quillora::shell
