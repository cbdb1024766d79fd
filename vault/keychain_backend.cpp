/*
 * Keeps one secret per vault identity as a keyring item found by the identity's service and
 * account. Each operation builds the same query, calls the keychain and sorts the status: success
 * and item-not-found are settled in the operation itself, and the rest goes through one mapping to
 * a failure kind.
 */
#include "vault/keychain_backend.h"

namespace quillora::vault {
namespace {

namespace ks = platform::keychain_status;
using platform::GenericPasswordQuery;
using platform::KeychainResult;
using platform::KeychainStatus;

// The query of every operation: the item's service and account; never synchronised, never a prompt.
GenericPasswordQuery keychain_query(const VaultIdentity& identity, const std::string& account) {
    return GenericPasswordQuery{identity.service, account, /*synchronizable=*/false,
                                /*fail_instead_of_prompt=*/true};
}

}  // namespace

// Item-not-found has no case here, so an operation must deal with it first or a missing item would
// be reported as Other.
BackendErrorKind map_keychain_status(KeychainStatus status) {
    switch (status) {
        case ks::kInteractionNotAllowed:
        case ks::kNotAvailable:
            return BackendErrorKind::Locked;
        case ks::kMissingEntitlement:
        case ks::kAuthFailed:
        case ks::kUserCanceled:
        case ks::kNoAccess:
            return BackendErrorKind::Denied;
        case ks::kDecode:
            return BackendErrorKind::Corrupt;
        default:
            return BackendErrorKind::Other;
    }
}

GetResult KeychainBackend::get(const VaultIdentity& identity) {
    const std::string account = identity.account();
    KeychainResult result;
    const KeychainStatus status = keychain_->copy_matching(keychain_query(identity, account), result);
    // An absent item is a successful result with an empty optional, which keeps it apart from a
    // failure.
    if (status == ks::kItemNotFound) return std::optional<SecretBuffer>();
    if (status != ks::kSuccess) return std::unexpected(map_keychain_status(status));
    // Found, but nothing or something other than data came back.
    if (result.type != KeychainResult::Type::Data) return std::unexpected(BackendErrorKind::Corrupt);
    return std::optional<SecretBuffer>(std::move(result.data));
}

PutResult KeychainBackend::put(const VaultIdentity& identity, std::span<const unsigned char> bytes) {
    const std::string account = identity.account();
    const GenericPasswordQuery query = keychain_query(identity, account);
    // Updating first overwrites an existing item. Add runs only when there was nothing to update,
    // and its status then replaces the first one.
    KeychainStatus status = keychain_->update(query, bytes);
    if (status == ks::kItemNotFound) status = keychain_->add(query, bytes);
    if (status != ks::kSuccess) return std::unexpected(map_keychain_status(status));
    return {};
}

DeleteResult KeychainBackend::delete_item(const VaultIdentity& identity) {
    const std::string account = identity.account();
    const KeychainStatus status = keychain_->remove(keychain_query(identity, account));
    // After either answer no item was left to remove; the bool tells whether this call removed
    // one.
    if (status == ks::kSuccess) return true;
    if (status == ks::kItemNotFound) return false;
    return std::unexpected(map_keychain_status(status));
}

}  // namespace quillora::vault
