// The file commands' rules on what the page and the user give: new file names, panel answers as
// paths, image stems and the names they are shown under, the image sniffer, the content checks
// and the save kind argument.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/src/native_files/file_rules.h"
#include "core/src/ops/text.h"
#include "shell/args.h"

namespace files = quillora::core::files;
namespace ops = quillora::core::ops;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto bytes = std::span(data, size);
    for (auto kind : {files::SaveKind::Pdf, files::SaveKind::Csv}) {
        if (files::validate_save_file_name(text, kind) &&
            (!ops::is_valid_utf8(text) || size > files::kMaxSaveNameBytes))
            __builtin_trap();
        (void)files::content_is_valid(bytes, kind);
    }
    // The csv check a chunk at a time, as the save commit makes it, against the check of the whole.
    if (size > 0 && files::csv_is_valid_in_chunks(bytes.subspan(1), 8 + data[0] % 64) !=
                        files::content_is_valid(bytes.subspan(1), files::SaveKind::Csv))
        __builtin_trap();
    if (auto path = files::local_path_of(text)) (void)files::file_stem(*path);
    if (auto stem = files::file_stem(text)) {
        const auto shown = files::image_display_name(*stem, 3, "png");
        if (!ops::is_valid_utf8(shown) || !shown.ends_with(".png")) __builtin_trap();
    }
    if (auto kind = files::sniff_image_kind(bytes)) {
        if (kind->mime.empty() || kind->extension.empty()) __builtin_trap();
    }
    // The save kind argument, as the shell's argument reader builds it.
    (void)files::read_save_kind(quillora::shell::Args(std::string(text)).value());
    return 0;
}
