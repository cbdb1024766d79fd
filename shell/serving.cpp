/*
 * Answers a request path from the embedded asset table. serve_asset() drives the rest: it finds
 * the entry, unpacks its Brotli stream, derives the content type from the unpacked bytes and adds
 * the policy. A missing entry or a failed unpacking ends the request with an error text before any
 * response is built. The functions keep no state between calls; the table is only read.
 */
#include "shell/serving.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace quillora::shell {
namespace {

// Compares whole paths, case included, and returns a pointer to the table's own entry, not a copy.
const EmbeddedAsset* lookup(const AssetTable& table, std::string_view path) {
    for (const auto& a : table.assets)
        if (a.path == path) return &a;
    return nullptr;
}

// The cast matters for magic bytes above 0x7F: where char is signed, '\x89' is -119 and would
// never equal the byte 137.
bool starts_with_bytes(std::span<const std::uint8_t> content, std::string_view magic) {
    return content.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), content.begin(),
                      [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

// Case-insensitive check for an HTML document start, after leading whitespace and a BOM.
bool looks_like_html(std::span<const std::uint8_t> content) {
    std::size_t i = 0;
    if (starts_with_bytes(content, "\xEF\xBB\xBF")) i = 3;
    while (i < content.size() &&
           (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r'))
        ++i;
    for (std::string_view tag : {"<!doctype html", "<html"}) {
        // i never passes content.size(), so this unsigned subtraction cannot wrap, and the loop
        // below stays inside the content.
        if (content.size() - i < tag.size()) continue;
        bool match = true;
        for (std::size_t k = 0; k < tag.size() && match; ++k) {
            const auto c = static_cast<char>(content[i + k]);
            match = (c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) == tag[k];
        }
        if (match) return true;
    }
    return false;
}

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view request_path) {
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    const std::string path(request_path);
    // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html". An
    // unknown path such as "/missing.js" therefore gets the index page, and null comes back only
    // when the table lacks that page too.
    for (const std::string& candidate :
         {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        if (const auto* a = lookup(table, candidate)) return a;
    }
    return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> brotli_decompress(std::span<const std::uint8_t> stream,
                                                                        std::size_t expected_size,
                                                                        std::size_t limit) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::unexpected("out of memory");
    std::vector<std::uint8_t> out;
    // Without a known size the first guess is four times the input plus 64, so 100 bytes in give
    // 464 out. The 64 keeps the buffer from starting empty for an empty stream, since doubling
    // zero would never grow it. The limit caps either choice.
    out.resize(std::min(expected_size ? expected_size : stream.size() * 4 + 64, limit));
    std::size_t in_left = stream.size();
    const std::uint8_t* in = stream.data();
    std::size_t total = 0;
    for (;;) {
        std::size_t out_left = out.size() - total;
        // Recomputed on each round because the resize below may move the buffer; total marks where
        // the decoder left off.
        std::uint8_t* next_out = out.data() + total;
        const auto rc =
            BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next_out, nullptr);
        // The decoder lowers out_left by what it wrote: with a buffer of 464 and 100 left over,
        // total is 364.
        total = out.size() - out_left;
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
            if (in_left != 0) return std::unexpected("extra bytes after the Brotli stream");
            out.resize(total);
            return out;
        }
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // Tested before growing, so a buffer already at the limit ends the loop instead of
            // being resized to the same size again and again.
            if (out.size() >= limit) return std::unexpected("the asset is larger than allowed");
            out.resize(std::min(limit, out.size() * 2));
            continue;
        }
        // The decoder was given the whole input at once, so a wish for more means that the stream
        // stops early.
        if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected("truncated Brotli stream");
        return std::unexpected(std::string("damaged Brotli stream: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> content) {
    // Formats with an unmistakable signature first.
    if (starts_with_bytes(content, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with_bytes(content, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with_bytes(content, "GIF87a") || starts_with_bytes(content, "GIF89a")) return "image/gif";
    // RIFF is a container shared with other formats, so the name at offset 8 has to match as well.
    // The size test comes first because subspan(8) needs at least 8 bytes.
    if (content.size() >= 12 && starts_with_bytes(content, "RIFF") &&
        starts_with_bytes(content.subspan(8), "WEBP"))
        return "image/webp";
    if (starts_with_bytes(content, "wOF2")) return "font/woff2";
    if (starts_with_bytes(content, "wOFF")) return "font/woff";
    if (starts_with_bytes(content, "%PDF-")) return "application/pdf";
    // Ranks above the extension table: content that starts like an HTML page is sent as text/html
    // even if its path ends in ".txt".
    if (looks_like_html(content)) return "text/html";

    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kByExtension{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
        {".ico", "image/vnd.microsoft.icon"},
    }};
    // The match is case-sensitive, so ".CSS" falls through to the generic binary type.
    for (const auto& [ext, type] : kByExtension)
        if (path.ends_with(ext)) return std::string(type);
    return "application/octet-stream";
}

std::string page_csp(std::string_view csp, const AssetTable& table, std::string_view page_path) {
    std::string extra;
    // Each digest brings its own leading space, so the collected text can be appended directly to
    // a directive's value.
    for (const auto& d : table.script_digests) extra += " " + d;
    if (const auto it = table.inline_scripts.find(std::string(page_path)); it != table.inline_scripts.end())
        for (const auto& d : it->second) extra += " " + d;
    if (extra.empty()) return std::string(csp);

    // Find the script-src directive as a whole name (not script-src-elem, not inside a value).
    std::string out(csp);
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t end = out.find(';', start);
        if (end == std::string::npos) end = out.size();
        std::size_t name = start;
        while (name < end && out[name] == ' ') ++name;
        std::size_t name_end = name;
        while (name_end < end && out[name_end] != ' ') ++name_end;
        // With a digest D, "default-src 'self'; script-src 'self'" becomes "default-src 'self';
        // script-src 'self' D". Only the first script-src directive is extended, as the function
        // returns right after it.
        if (std::string_view(out).substr(name, name_end - name) == "script-src") {
            std::size_t value_end = end;
            while (value_end > name_end && out[value_end - 1] == ' ') --value_end;
            out.insert(value_end, extra);
            return out;
        }
        start = end + 1;
    }
    // No script-src: adding one with only digests would narrow the policy, so leave it as it is.
    return out;
}

std::expected<ServedAsset, std::string> serve_asset(const AssetTable& table, std::string_view csp,
                                                    std::string_view request_path) {
    const EmbeddedAsset* asset = find_asset(table, request_path);
    if (!asset) return std::unexpected("asset not found: " + std::string(request_path));
    auto body = brotli_decompress(asset->brotli, asset->size);
    if (!body) return std::unexpected("asset " + std::string(asset->path) + ": " + body.error());
    ServedAsset served;
    // The entry's path, not the requested one: a request for "/" must find its inline-script
    // digests under "/index.html".
    served.path = std::string(asset->path);
    served.content_type = content_type_for(asset->path, *body);
    // Every asset carries the policy, not only the pages: any response of this origin can become a
    // document (in a frame, say), and none may give the page a realm where strings run as code.
    if (!csp.empty()) served.csp = page_csp(csp, table, served.path);
    // Moved last because the content type above is read from these bytes.
    served.body = std::move(*body);
    return served;
}

}  // namespace quillora::shell
