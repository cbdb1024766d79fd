#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillora::shell {

// Z85 as specified by ZeroMQ RFC 32: each 4-byte group, read big-endian, becomes five characters,
// most significant digit first. The input length must be a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace quillora::shell
