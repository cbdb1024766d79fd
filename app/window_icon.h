// The application's icon as one description at any size: the default window icon is drawn from
// it at run time, and the build draws the desktop's icon files from it, so the two cannot differ.
#pragma once

#include <cstdint>
#include <vector>

namespace quillora::app {

// A size x size image, 4 bytes a pixel (RGBA), row by row, top row first: a rounded tile in the
// school palette whose corner radius is an eighth of its side.
std::vector<std::uint8_t> draw_window_icon(std::uint32_t size);

}  // namespace quillora::app
