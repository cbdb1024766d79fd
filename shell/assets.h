#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::shell {

// One front-end file, embedded in the executable as one complete Brotli stream.
struct EmbeddedAsset {
    std::string_view path;  // "/index.html"
    std::span<const std::uint8_t> brotli;
    std::size_t size = 0;  // bytes after decompression
};

// The embedded front end: the assets, the script digests that apply to every page, and each
// page's own inline-script digests.
struct AssetTable {
    std::vector<EmbeddedAsset> assets;
    std::vector<std::string> script_digests;
    std::map<std::string, std::vector<std::string>> inline_scripts;
};

}  // namespace quillora::shell
