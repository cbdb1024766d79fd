#include "shell/json.h"

#include <memory>

namespace quillora {

std::string compact_json(const Json& value) {
    // Above this the text is handed over instead of copied, and the buffer starts afresh: a large
    // answer (a save's content) must not stay held by the thread.
    constexpr std::size_t kKeepAtMost = 64 * 1024;
    thread_local std::string scratch;
    scratch.clear();
    nlohmann::detail::output_string_adapter<char> out(scratch);
    // The serializer wants a shared pointer; this one borrows the adapter on the stack, owning
    // nothing, so the call allocates no control block.
    nlohmann::detail::serializer<Json> serializer(
        nlohmann::detail::output_adapter_t<char>(std::shared_ptr<void>(), &out), ' ',
        Json::error_handler_t::strict);
    try {
        serializer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
    } catch (...) {
        // A refusal late in a large value would otherwise leave its partial text held.
        scratch = std::string();
        throw;
    }
    if (scratch.size() > kKeepAtMost) return std::exchange(scratch, std::string());
    return std::string(scratch);
}

}  // namespace quillora
