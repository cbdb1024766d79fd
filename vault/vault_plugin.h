// The "vault" plugin: the page's session record (token, user id, school id, time saved) in the
// user's keyring, behind vault_status, vault_get, vault_put and vault_delete.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keychain.h"
#include "shell/app.h"
#include "vault/vault_backend.h"

namespace quillora::vault {

enum class VaultErrorCode : std::uint8_t { Absent, Locked, Denied, Corrupt, WriteFailed, Unsupported };
std::string_view vault_error_text(VaultErrorCode code);
// {"code": the code's text}
Json write_vault_error(VaultErrorCode code);

// The role of the edition named by a whole bundle identifier, if it is one of the four.
std::optional<std::string_view> role_for_identifier(std::string_view identifier);

// Milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::uint64_t saved_at_of(std::chrono::system_clock::time_point now);

// Serialises the commands from the lock to their answer. It guards no data of its own; a holder
// that failed while holding it leaves it poisoned, and every later command answers write_failed.
struct OperationLock {
    std::mutex mutex;
    bool poisoned = false;
};

// The plugin's shared state. identity and backend are set once by the setup hook, and are present
// exactly when the bundle identifier is one of the editions'.
struct VaultState {
    OperationLock lock;
    std::optional<VaultIdentity> identity;
    std::unique_ptr<VaultBackend> backend;
    std::function<std::chrono::system_clock::time_point()> wall_clock;
};

struct VaultOptions {
    // The keyring behind the backend; the session's Secret Service unless a test brings another.
    std::function<std::unique_ptr<platform::Keychain>()> keychain = platform::make_secret_service_keychain;
    // The wall clock that saved_at reads.
    std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
        return std::chrono::system_clock::now();
    };
};

// Derives the role from the bundle identifier, installs the keychain backend and registers the
// state once; a second run changes nothing. Never fails.
std::expected<void, std::string> vault_setup(const shell::AppHandle& app, const VaultOptions& options);
// Every call that passed the permission check: the four commands go to vault_dispatch, any
// other name is refused as unsupported. Always handled.
bool vault_invoke_handler(shell::Invoke call);
// Starts the command's task and answers true, or answers false for a name that is not one of four.
bool vault_dispatch(shell::Invoke call);

shell::Plugin vault_plugin(VaultOptions options = {});

}  // namespace quillora::vault
