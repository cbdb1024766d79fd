// The vault's backend over the keyring's generic-password items.
#pragma once

#include <memory>

#include "platform/keychain.h"
#include "vault/vault_backend.h"

namespace quillora::vault {

// The failure kind of a keyring status other than success and item-not-found.
BackendErrorKind map_keychain_status(platform::KeychainStatus status);

class KeychainBackend final : public VaultBackend {
  public:
    explicit KeychainBackend(std::unique_ptr<platform::Keychain> keychain) : keychain_(std::move(keychain)) {}
    KeychainBackend(const KeychainBackend&) = delete;
    KeychainBackend& operator=(const KeychainBackend&) = delete;

    BackendKind kind() const override { return BackendKind::Keychain; }
    GetResult get(const VaultIdentity& identity) override;
    PutResult put(const VaultIdentity& identity, std::span<const unsigned char> bytes) override;
    DeleteResult delete_item(const VaultIdentity& identity) override;

  private:
    std::unique_ptr<platform::Keychain> keychain_;
};

}  // namespace quillora::vault
