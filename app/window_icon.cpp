/*
 * Draws a single-colour square with rounded corners as RGBA rows; only alpha varies between
 * pixels.
 */
#include "app/window_icon.h"

namespace quillora::app {

std::vector<std::uint8_t> draw_window_icon(std::uint32_t size) {
    const long n = long(size);
    const long r = n / 8;  // 4 px at 32 px
    std::vector<std::uint8_t> rgba(std::size_t(n * n * 4));
    for (long y = 0; y < n; ++y) {
        for (long x = 0; x < n; ++x) {
            // Distance into the corner zone, 0 between the zones. At 32 px, pixel (0,0) gives 4
            // and 4: 32 > 16, so it is transparent.
            const long dx = x < r ? r - x : (x > n - 1 - r ? x - (n - 1 - r) : 0);
            const long dy = y < r ? r - y : (y > n - 1 - r ? y - (n - 1 - r) : 0);
            std::uint8_t* px = &rgba[std::size_t((y * n + x) * 4)];
            px[0] = 0x1f;
            px[1] = 0x6f;
            px[2] = 0x5c;
            px[3] = dx * dx + dy * dy <= r * r ? 0xff : 0x00;
        }
    }
    return rgba;
}

}  // namespace quillora::app
