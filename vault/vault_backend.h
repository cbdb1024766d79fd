// What the vault asks of the store that keeps its one item: the item's identity, the backend
// interface and the failure kinds every backend operation may answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/keychain_secret.h"

namespace quillora::vault {

using platform::release_secret;
using platform::SecretBuffer;

// The coordinates of the item: the bundle identifier as the service, "<env>|<role>" as the account.
struct VaultIdentity {
    std::string service;
    std::string_view env;
    std::string_view role;

    // Formed anew for every query.
    std::string account() const {
        std::string a;
        a.reserve(env.size() + 1 + role.size());
        a.append(env).append("|").append(role);
        return a;
    }
};

enum class BackendKind : std::uint8_t {
    Keychain,
    Wincred,
    AndroidKeystore,
    SecretService,
    EncryptedFile,
    None
};

constexpr std::string_view backend_kind_text(BackendKind kind) {
    switch (kind) {
        case BackendKind::Keychain:
            return "keychain";
        case BackendKind::Wincred:
            return "wincred";
        case BackendKind::AndroidKeystore:
            return "android-keystore";
        case BackendKind::SecretService:
            return "secret-service";
        case BackendKind::EncryptedFile:
            return "encrypted-file";
        case BackendKind::None:
            break;
    }
    return "none";
}

// locked: cannot be used without the user, or not available; denied: access refused or cancelled;
// corrupt: the stored item cannot be decoded or is not data; other: anything else.
enum class BackendErrorKind : std::uint8_t { Locked, Denied, Corrupt, Other };

// The item's bytes, or nothing when no item is stored.
using GetResult = std::expected<std::optional<SecretBuffer>, BackendErrorKind>;
using PutResult = std::expected<void, BackendErrorKind>;
// Whether the item existed.
using DeleteResult = std::expected<bool, BackendErrorKind>;

class VaultBackend {
  public:
    virtual ~VaultBackend() = default;
    virtual BackendKind kind() const = 0;
    virtual GetResult get(const VaultIdentity& identity) = 0;
    // Stores `bytes` as the item's data, creating the item when missing. The bytes stay the
    // caller's; the backend keeps no copy.
    virtual PutResult put(const VaultIdentity& identity, std::span<const unsigned char> bytes) = 0;
    virtual DeleteResult delete_item(const VaultIdentity& identity) = 0;
};

}  // namespace quillora::vault
