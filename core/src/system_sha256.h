// SHA-256 digests of documents and images, computed by the system's crypto library.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillora::core {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The raw digest of any number of bytes, the empty input included. A crypto library failure is an
// internal fault no input can cause: it stops the process.
Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes);
// 64 lower-case hexadecimal characters, two per digest byte, high nibble first.
std::string hex_lower(const Sha256Digest& digest);
// The same digest of bytes that arrive in pieces, for a caller that hashes each piece as soon as it
// has it.
class Sha256Stream {
  public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    void update(std::span<const std::uint8_t> bytes);
    // Once, after the last update.
    Sha256Digest finish();

  private:
    void* ctx_;
};

inline std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return hex_lower(sha256_digest(bytes));
}
inline std::string sha256_hex(std::string_view text) {
    return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace quillora::core
