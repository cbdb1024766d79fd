// The vault's readers of outside bytes: the stored item as the keyring gives it back, the
// arguments of a put and of the commands without arguments. A record read is written again and
// must read back the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vault/vault_record.h"

namespace vault = quillora::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto record = vault::read_vault_record(std::span(data, size))) {
        const auto written = vault::write_vault_record(*record);
        auto back = vault::read_vault_record(written.bytes());
        if (!back || back->token.view() != record->token.view() || back->user_id != record->user_id ||
            back->school_id != record->school_id || back->saved_at != record->saved_at)
            __builtin_trap();
        (void)vault::write_get_response(*record);
    }
    if (auto put = vault::read_put_args(text)) {
        if (!vault::is_valid_token(put->token.view())) __builtin_trap();
        (void)vault::is_valid_id(put->user_id);
        (void)vault::is_valid_id(put->school_id);
    }
    (void)vault::check_no_args(text);
    return 0;
}
