// How the application's own origin is served from the embedded asset table: the path fallbacks,
// the content type and the content-security policy of every response. No display needed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"

namespace quillora::shell {

struct ServedAsset {
    std::string path;  // the table entry that answered
    std::string content_type;
    std::vector<std::uint8_t> body;
    std::optional<std::string> csp;  // the policy to send as a response header (with every asset)
};

// The entry that answers `request_path`: "" and "/" stand for "/index.html"; then the path itself,
// the path + ".html", the path + "/index.html" and finally "/index.html". Null when none exists.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path);

// One complete Brotli stream, decompressed. `expected_size` (when known) sizes the buffer; a
// stream that is damaged, truncated, followed by extra bytes or larger than `limit` is refused.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                                                        std::size_t expected_size,
                                                                        std::size_t limit = 64u << 20);

// The content type: from the content where it is recognisable, else from the path's extension.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> content);

// The policy for one page: `csp` with the table's script digests and the page's inline-script
// digests added to script-src (never to style-src, where a digest would cancel 'unsafe-inline').
std::string page_csp(std::string_view csp, const AssetTable& table, std::string_view page_path);

// Serves one request path of the application's own origin. An error names the path when nothing
// answers (the asset-not-found failure) or the stored stream is damaged.
std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view csp,
                                                    std::string_view request_path);

}  // namespace quillora::shell
