// Standard padded Base64 (RFC 4648, section 4), strict: the decoder refuses whitespace, missing or
// misplaced padding, characters outside the alphabet and non-zero bits after the last symbol.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::platform {

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same into `out`, which must be exactly base64_decoded_size(text) long; false if the text is
// not well-formed (what `out` holds then is unspecified). Large texts are decoded on a few threads.
bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out);
// The decoded length of a well-formed text, without decoding it.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

}  // namespace quillora::platform
