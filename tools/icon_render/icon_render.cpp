// Build-time tool: draws the application's icon at one size and writes it as a PNG file.
//
//   quillora-icon-render SIZE OUT.png
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/window_icon.h"

namespace {

// Big-endian, as PNG stores its integers: 256 becomes 00 00 01 00.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Appends one PNG chunk: length, four-letter type, data, CRC. The length counts the data alone,
// while the CRC covers type and data, which is why start is taken after the length is written. The
// empty IEND has length 0 and a CRC over its four type bytes.
void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    put32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    put32(out, std::uint32_t(crc));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUT.png\n", argv[0]);
        return 2;
    }
    const long size = std::strtol(argv[1], nullptr, 10);
    if (size < 8 || size > 1024) {
        std::fprintf(stderr, "size out of range: %s\n", argv[1]);
        return 2;
    }
    const auto n = std::uint32_t(size);
    const std::vector<std::uint8_t> rgba = quillora::app::draw_window_icon(n);

    // Each row starts with filter type 0 (none).
    std::vector<unsigned char> raw;
    // A row is one filter byte plus four bytes per pixel: size 8 needs 8 * 33 = 264 bytes.
    raw.reserve(std::size_t(n) * (n * 4 + 1));
    for (std::uint32_t y = 0; y < n; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y * n * 4),
                   rgba.begin() + std::ptrdiff_t((y + 1) * n * 4));
    }
    // packed_size goes in as the worst-case capacity and comes back as the real length, to which
    // the buffer is then cut.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<unsigned char> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 9) != Z_OK) {
        std::fprintf(stderr, "compression failed\n");
        return 1;
    }
    packed.resize(packed_size);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    put32(header, n);
    put32(header, n);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});

    // Written beside the target and renamed once closed, so a failed write leaves no partial file
    // under the final name. fclose is checked because buffered bytes may be written out as late as
    // that.
    const std::string tmp = std::string(argv[2]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f || std::fwrite(png.data(), 1, png.size(), f) != png.size() || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), argv[2]) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
