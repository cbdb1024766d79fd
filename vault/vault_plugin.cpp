#include "vault/vault_plugin.h"

namespace quillora::vault {

shell::Plugin vault_plugin() {
    return shell::Plugin{"vault", std::nullopt, [](shell::Invoke) { return false; },
                         [](const shell::AppHandle&, const Json*) -> std::expected<void, std::string> { return {}; }};
}

}  // namespace quillora::vault
