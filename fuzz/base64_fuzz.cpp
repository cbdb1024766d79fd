// Strict Base64: a text the decoder takes is exactly the encoding of what it gives, and its
// announced size is the decoded one; any bytes encode to a text the decoder takes back, and the
// vector encoder writes exactly what the scalar one does.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base64.h"

namespace pf = quillora::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = pf::base64_decode(text);
    const auto announced = pf::base64_decoded_size(text);
    if (decoded) {
        if (!announced || *announced != decoded->size()) __builtin_trap();
        if (pf::base64_encode(*decoded) != text) __builtin_trap();
    }
    const auto encoded = pf::base64_encode(std::span(data, size));
    const auto back = pf::base64_decode(encoded);
    if (!back || !std::equal(back->begin(), back->end(), data, data + size) || back->size() != size)
        __builtin_trap();
    std::string scalar(encoded.size() + 4, '#');
    std::string vector = scalar;
    pf::base64_encode_into_scalar(std::span(data, size), scalar.data());
    if (pf::base64_encode_into_avx2(std::span(data, size), vector.data()) && vector != scalar)
        __builtin_trap();
    if (scalar.compare(0, encoded.size(), encoded) != 0 || scalar.substr(encoded.size()) != "####")
        __builtin_trap();
    return 0;
}
