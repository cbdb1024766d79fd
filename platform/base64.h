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
// The length of the text of `size` bytes.
constexpr std::size_t base64_encoded_size(std::size_t size) {
    return (size + 2) / 3 * 4;
}
// The text of `bytes` written to `out`, which has room for base64_encoded_size(bytes.size()) chars,
// for a caller that builds a larger text around it.
void base64_encode_into(std::span<const std::uint8_t> bytes, char* out);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// The same into `out`, which must be exactly base64_decoded_size(text) long; false if the text is
// not well-formed (what `out` holds then is unspecified). Large texts are decoded on a few threads.
bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out);
// The decoded length of a well-formed text, without decoding it.
std::optional<std::size_t> base64_decoded_size(std::string_view text);

// The encoder's two ways, for the tests and the fuzz harness that hold one to the other:
// base64_encode_into takes the vector way where the processor has it.
void base64_encode_into_scalar(std::span<const std::uint8_t> bytes, char* out);
// False, writing nothing, where the processor lacks AVX2.
bool base64_encode_into_avx2(std::span<const std::uint8_t> bytes, char* out);

}  // namespace quillora::platform
