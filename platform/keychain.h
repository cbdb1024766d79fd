// Generic-password items in the user's keyring, one item per service and account.
//
// The calls and their statuses follow the keychain item functions the vault was written against
// (copy-matching, update, add, delete, each answering a status number), so that the vault's
// backend maps statuses to failure kinds in one table, whatever the keyring behind it is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/keychain_secret.h"

namespace quillora::platform {

using KeychainStatus = std::int32_t;

namespace keychain_status {
inline constexpr KeychainStatus kSuccess = 0;
inline constexpr KeychainStatus kUserCanceled = -128;
inline constexpr KeychainStatus kNotAvailable = -25291;  // no keyring can be reached
inline constexpr KeychainStatus kAuthFailed = -25293;
inline constexpr KeychainStatus kDuplicateItem = -25299;
inline constexpr KeychainStatus kItemNotFound = -25300;
inline constexpr KeychainStatus kInteractionNotAllowed = -25308;  // locked; unlocking would prompt
inline constexpr KeychainStatus kNoAccess = -25243;
inline constexpr KeychainStatus kDecode = -26275;
inline constexpr KeychainStatus kMissingEntitlement = -34018;
inline constexpr KeychainStatus kInternal = -2070;  // any other failure of the keyring or its bus
}  // namespace keychain_status

// The attributes that name one item, and the options every query carries.
struct GenericPasswordQuery {
    std::string_view service;
    std::string_view account;
    bool synchronizable = false;         // the item stays on this device
    bool fail_instead_of_prompt = true;  // a keyring that needs the user answers kInteractionNotAllowed
};

// What a successful lookup handed back.
struct KeychainResult {
    enum class Type { Nothing, Data, NotData };
    Type type = Type::Nothing;
    SecretBuffer data;  // for Data: exactly the item's bytes
};

class Keychain {
  public:
    virtual ~Keychain() = default;

    // The matching item's data into `result`: kSuccess, kItemNotFound or a failure status.
    virtual KeychainStatus copy_matching(const GenericPasswordQuery& query, KeychainResult& result) = 0;
    // Replaces the data of the matching item; kItemNotFound when there is none. The bytes stay the
    // caller's and are not copied into memory the caller does not control.
    virtual KeychainStatus update(const GenericPasswordQuery& query, std::span<const unsigned char> data) = 0;
    // Creates the item; kDuplicateItem when it exists already.
    virtual KeychainStatus add(const GenericPasswordQuery& query, std::span<const unsigned char> data) = 0;
    // Removes every matching item; kItemNotFound when there is none.
    virtual KeychainStatus remove(const GenericPasswordQuery& query) = 0;
};

// The keyring of the user's session: the Secret Service on the session bus (libsecret). Each call
// connects anew, so a keyring daemon that restarts between calls is simply found again.
std::unique_ptr<Keychain> make_secret_service_keychain();

}  // namespace quillora::platform
