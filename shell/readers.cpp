/*
 * Turns the JSON arguments of an invoke message into typed values for command bodies. A keyed
 * reader first looks its key up through member(), then checks the value's form where it needs one,
 * and only then copies it out. The first step that fails ends the read with a JSON string as the
 * error. Nothing is converted between types, so the text "5" is refused where a number is asked
 * for.
 */
#include "shell/readers.h"

namespace quillora::shell {
namespace {

// Scalars show their value and containers only their kind, which keeps a large argument out of the
// message. The number 5 gives "integer `5`"; a string gets no backticks because dump() already
// puts it in quotes.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "boolean `" + v.dump() + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case Json::value_t::string:
            return "string " + v.dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// Success lends a pointer instead of a copy, so the readers copy what they need before they
// return.
std::expected<const Json*, Json> member(const InvokeMessage& m, std::string_view key) {
    const Json* v = m.args.member(key);
    if (v == nullptr) {
        return std::unexpected(invalid_args(
            m.command, key, "command " + m.command + " missing required key " + std::string(key)));
    }
    return v;
}

Json wrong_type(const InvokeMessage& m, std::string_view key, const Json& v, std::string_view expected) {
    return invalid_args(m.command, key,
                        "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

}  // namespace

Json invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
    return Json("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
                "`: " + std::string(reason));
}

std::expected<std::shared_ptr<Window>, Json> read_window(const InvokeMessage& message) {
    if (!message.window) return std::unexpected(Json("the calling web view has no window of its own"));
    return message.window;
}

std::expected<std::string, Json> read_text(const InvokeMessage& message, std::string_view key) {
    auto v = member(message, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) return std::unexpected(wrong_type(message, key, **v, "a string"));
    return (*v)->get<std::string>();
}

std::expected<bool, Json> read_bool(const InvokeMessage& message, std::string_view key) {
    auto v = member(message, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_boolean()) return std::unexpected(wrong_type(message, key, **v, "a boolean"));
    return (*v)->get<bool>();
}

std::expected<std::uint64_t, Json> read_u64(const InvokeMessage& message, std::string_view key) {
    auto v = member(message, key);
    if (!v) return std::unexpected(v.error());
    // A non-negative integer may be stored as signed or unsigned, and both forms pass. The sign
    // test must come before the conversion below, where -1 would wrap to a huge number. 7.0 is a
    // float and is refused.
    if (!(*v)->is_number_unsigned() && !((*v)->is_number_integer() && (*v)->get<std::int64_t>() >= 0))
        return std::unexpected(wrong_type(message, key, **v, "u64"));
    return (*v)->get<std::uint64_t>();
}

std::expected<Json, Json> read_value(const InvokeMessage& message, std::string_view key) {
    auto v = member(message, key);
    if (!v) return std::unexpected(v.error());
    return **v;
}

std::expected<Channel, Json> read_channel(const InvokeMessage& message, std::string_view key) {
    auto v = member(message, key);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_string()) {
        // The window is tested here because its label is read in the next step. A value that is no
        // string, an id that does not parse and a message without a window all end in the same
        // error below.
        if (auto id = Channel::parse_arg((*v)->get_ref<const std::string&>()); id && message.window) {
            return Channel(message.app, message.window->label(), *id);
        }
    }
    return std::unexpected(invalid_args(message.command, key, "invalid channel value"));
}

}  // namespace quillora::shell
