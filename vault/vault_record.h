// The session record: the stored item's JSON text, the arguments of a put, and their rules.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/keychain_secret.h"

namespace quillora::vault {

using platform::SecretBuffer;

inline constexpr std::size_t kMaxTokenBytes = 8192;
inline constexpr std::size_t kMaxIdChars = 128;
inline constexpr std::size_t kMaxRecordBytes = 16384;
inline constexpr std::uint8_t kRecordVersion = 1;

// The stored item. The token is session material; the ids are not.
struct Record {
    std::uint8_t v = kRecordVersion;
    SecretBuffer token;
    std::string user_id;
    std::string school_id;
    std::uint64_t saved_at = 0;
};

// The arguments of vault_put.
struct PutArgs {
    SecretBuffer token;
    std::string user_id;
    std::string school_id;
};

// 1 to 8192 bytes, each an ASCII letter or digit, "-", "." or "_".
bool is_valid_token(std::string_view token);
// 1 to 128 Unicode scalar values, none a control character (U+0000 to U+001F, U+007F to U+009F).
bool is_valid_id(std::string_view id);

// The argument payload of the commands without arguments: null, an empty array or an empty object.
bool check_no_args(std::string_view payload);
// {token, user_id, school_id} in any order, or [token, user_id, school_id]; the token rule is
// applied while reading, the id rule is not.
std::optional<PutArgs> read_put_args(std::string_view payload);

// The record as compact JSON in one buffer, allocated once with room for the longest escaping.
SecretBuffer write_vault_record(const Record& record);
// One record, as an object or a five-element array, with optional whitespace around it and
// nothing else.
std::optional<Record> read_vault_record(std::span<const unsigned char> bytes);

// The answer of vault_get, {token, user_id, school_id, saved_at}, as compact JSON.
SecretBuffer write_get_response(const Record& record);

}  // namespace quillora::vault
