/*
 * Computes SHA-256 through OpenSSL's EVP interface. The constructor allocates and initialises a
 * context, update feeds it, finish closes it and the destructor frees it; the one-shot function
 * runs the same sequence on a local stream. Library failures go to shell::fatal instead of being
 * returned.
 */
#include "core/src/system_sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>

#include "shell/fatal.h"

namespace quillora::core {

Sha256Stream::Sha256Stream() : ctx_(EVP_MD_CTX_new()) {
    // The null test comes first, so initialisation never runs on a failed allocation.
    if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        shell::fatal("CommonCrypto SHA-256 init failed");
}

Sha256Stream::~Sha256Stream() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256Stream::update(std::span<const std::uint8_t> bytes) {
    // Hashed where the bytes lie, in chunks the 32-bit length of the original interface can carry.
    constexpr std::size_t kChunk = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t done = 0; done < bytes.size();) {
        // For 5 GiB (5368709120 bytes) the first pass takes 4294967295 and the second the
        // remaining 1073741825. Empty input never enters the loop.
        const std::size_t n = std::min(kChunk, bytes.size() - done);
        if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data() + done, n) != 1)
            shell::fatal("CommonCrypto SHA-256 update failed");
        done += n;
    }
}

Sha256Digest Sha256Stream::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // Finalising ends the context's use: it takes no more data without a new initialisation.
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &length) != 1 ||
        length != digest.size())
        shell::fatal("CommonCrypto SHA-256 final failed");
    return digest;
}

Sha256Digest sha256_digest(std::span<const std::uint8_t> bytes) {
    Sha256Stream stream;
    stream.update(bytes);
    return stream.finish();
}

std::string hex_lower(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(digest.size() * 2, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Byte 0xA5 at index 1 puts 'a' at out[2] and '5' at out[3].
        out[2 * i] = kDigits[digest[i] >> 4];
        out[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    return out;
}

}  // namespace quillora::core
