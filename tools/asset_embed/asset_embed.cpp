// quillora-asset-embed: turns the built front end into the program's embedded asset table.
//
//   quillora-asset-embed OUT.cpp DIST_DIR /index.html /assets/x.js ...
//
// Each named file becomes one complete Brotli stream (checked by decompressing it again), in the
// order given. Beside the assets the table carries the CSP digests of the script files and, for
// every HTML page, the digests of its inline scripts. The output is only rewritten when its text
// changes, so an unchanged front end does not rebuild the program.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base64.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& message) {
    std::cerr << "quillora-asset-embed: " << message << "\n";
    std::exit(1);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes compress(const Bytes& input, bool text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) size = input.size() + 1024;
    Bytes out(size);
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, input.size(), input.data(),
                               &size, out.data()))
        die("brotli compression failed");
    out.resize(size);
    Bytes check(input.size());
    std::size_t check_size = check.size();
    if (BrotliDecoderDecompress(out.size(), out.data(), &check_size, check.data()) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        check_size != input.size() || check != input)
        die("brotli stream does not decompress to its input");
    return out;
}

// The CSP source expression of a script's SHA-256: 'sha256-<base64>'.
std::string csp_digest(std::string_view script) {
    std::uint8_t md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(script.data(), script.size(), md, &len, EVP_sha256(), nullptr) != 1) die("sha256 failed");
    return "'sha256-" + quillora::platform::base64_encode(std::span(md, len)) + "'";
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
    std::vector<std::string> out;
    const std::string lc = lower(html);
    std::size_t pos = 0;
    while ((pos = lc.find("<script", pos)) != std::string::npos) {
        const std::size_t tag_end = lc.find('>', pos);
        if (tag_end == std::string::npos) die("unterminated <script> tag");
        const std::string tag = lc.substr(pos, tag_end - pos);
        const std::size_t close = lc.find("</script", tag_end);
        if (close == std::string::npos) die("unterminated <script> element");
        const bool has_src = tag.find(" src=") != std::string::npos ||
                             tag.find("\tsrc=") != std::string::npos ||
                             tag.find("\nsrc=") != std::string::npos;
        if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
        pos = close;
    }
    return out;
}

std::string cpp_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool is_text(std::string_view path) {
    for (std::string_view ext : {".html", ".css", ".js", ".json", ".svg", ".txt"})
        if (path.ends_with(ext)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) die("usage: quillora-asset-embed OUT.cpp DIST_DIR /path...");
    const fs::path out_path = argv[1];
    const fs::path dist = argv[2];

    std::ostringstream data, table, digests, pages;
    std::size_t index = 0;
    for (int i = 3; i < argc; ++i, ++index) {
        const std::string path = argv[i];
        if (!path.starts_with("/") || path.find("..") != std::string::npos) die("bad asset path " + path);
        const Bytes content = read_file(dist / path.substr(1));
        const Bytes packed = compress(content, is_text(path));
        data << "alignas(16) constexpr std::uint8_t k" << index << "[] = {";
        for (std::size_t b = 0; b < packed.size(); ++b) {
            if (b % 24 == 0) data << "\n";
            data << unsigned(packed[b]) << ',';
        }
        data << "\n};\n";
        table << "        {" << cpp_string(path) << ", {k" << index << ", sizeof k" << index << "}, "
              << content.size() << "},\n";
        const std::string text(content.begin(), content.end());
        if (path.ends_with(".js")) digests << "        " << cpp_string(csp_digest(text)) << ",\n";
        if (path.ends_with(".html")) {
            pages << "        {" << cpp_string(path) << ", {";
            for (const auto& s : inline_scripts(text)) pages << cpp_string(csp_digest(s)) << ", ";
            pages << "}},\n";
        }
    }

    std::ostringstream src;
    src << "// Generated by quillora-asset-embed from the built front end. Do not edit.\n"
           "#include <cstdint>\n\n#include \"app/embedded_assets.h\"\n\n"
           "namespace quillora::app {\nnamespace {\n\n"
        << data.str()
        << "\n}  // namespace\n\n"
           "shell::AssetTable make_embedded_asset_table() {\n"
           "    shell::AssetTable table;\n    table.assets = {\n"
        << table.str() << "    };\n    table.script_digests = {\n"
        << digests.str() << "    };\n    table.inline_scripts = {\n"
        << pages.str() << "    };\n    return table;\n}\n\n}  // namespace quillora::app\n";

    const std::string text = src.str();
    if (fs::exists(out_path)) {
        const Bytes old = read_file(out_path);
        if (std::string(old.begin(), old.end()) == text) return 0;
    }
    const fs::path tmp = out_path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) die("cannot write " + tmp.string());
    }
    fs::rename(tmp, out_path);
    return 0;
}
