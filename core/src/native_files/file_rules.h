// Rules on names and contents that the file commands apply to what the page and the user give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/native_files/file_broker.h"
#include "shell/json.h"

namespace quillora::core::files {

inline constexpr std::size_t kMaxSaveNameBytes = 120;
inline constexpr std::size_t kMaxBase64Bytes = 44'739'244;  // Base64 length of 32 MiB
inline constexpr std::size_t kMaxFileBytes = 33'554'432;
inline constexpr std::size_t kPdfEofWindow = 2'048;
inline constexpr std::size_t kMaxImageBytes = 20'971'520;
inline constexpr std::size_t kMaxBatchBytes = 104'857'600;
inline constexpr std::size_t kMaxImages = 20;
inline constexpr std::size_t kMaxDisplayStemChars = 64;

// / \ : < > " | ? * as whole characters.
bool is_forbidden_name_char(char32_t c);

// A new file's name as the user may give it: at most 120 bytes, a dot inside, no reserved device
// stem, no control or forbidden character, and the kind's extension in any letter case.
bool validate_save_file_name(std::string_view name, SaveKind kind);

// "pdf" / "csv", or an object with the kind as its only key and no content.
std::optional<SaveKind> read_save_kind(const Json& value);

// Decoded content rules: csv is UTF-8 without zero bytes; pdf begins with "%PDF-" and has "%%EOF"
// ending within the last 2,048 bytes.
bool content_is_valid(std::span<const std::uint8_t> bytes, SaveKind kind);

// The csv rules hold for the whole exactly when they hold for pieces cut just before bytes that
// start a character, so a large document can be checked a chunk at a time, each chunk as soon as it
// is decoded. A chunk [at, next) (at least 8 bytes, except the last) is checked from
// csv_piece_start(bytes, at) to csv_piece_end(bytes, next), which read only that chunk's own bytes;
// the few bytes from csv_piece_end of one chunk to csv_piece_start of the next are checked once
// both are there. Where four bytes in a row continue a character the cut falls on the first of
// them: no well-formed text has four, and the piece starting there fails as the whole does.
std::size_t csv_piece_start(std::span<const std::uint8_t> bytes, std::size_t at);
std::size_t csv_piece_end(std::span<const std::uint8_t> bytes, std::size_t at);
// content_is_valid for csv by the pieces above, one chunk of `chunk` (at least 8) bytes after
// another: the pipeline's cuts in one thread, for the tests and the fuzz harness.
bool csv_is_valid_in_chunks(std::span<const std::uint8_t> bytes, std::size_t chunk);

struct ImageKind {
    std::string_view mime;
    std::string_view extension;
};
// Recognised by the first bytes only: PNG, JPEG, then WebP.
std::optional<ImageKind> sniff_image_kind(std::span<const std::uint8_t> bytes);

// The last path component without its last extension ("name.tar.gz" -> "name.tar"; ".hidden" and
// ".." kept whole); nothing when the path has no last component.
std::optional<std::string> file_stem(std::string_view path);

// The name an image is shown under: the stem cleaned of control and forbidden characters, cut to
// 64 characters, trimmed of dots and spaces, with the kind's extension; "Quillora-<position>"
// when nothing is left.
std::string image_display_name(std::string_view stem, std::size_t position, std::string_view extension);

// A panel's answer as a local path: an absolute path as it is, or a "file:" URL's path. Nothing
// for anything else.
std::optional<std::string> local_path_of(std::string_view answer);

}  // namespace quillora::core::files
