// The export and share readers: the page's document and share request arguments, the document
// content check, and every presenter answer of the share family with the metadata it carries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/native_export/command_frame.h"
#include "core/src/native_export/export_document.h"
#include "core/src/native_export/share_wire.h"
#include "core/src/ops/uuid.h"

using namespace quillora;
namespace ex = quillora::core::native_export;

// Runs the same bytes through each reader, first as raw text and then as the arguments of a
// message. Results cast to void are not judged; those calls only have to return without crashing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto kind : {ex::DocumentKind::pdf, ex::DocumentKind::csv})
        (void)ex::validate_export_document(text, kind);

    shell::InvokeMessage message;
    message.command = "native_share_begin";
    message.args = shell::Args(std::string(text));
    for (auto form : {ex::ShareRequestForm::begin, ex::ShareRequestForm::prepare, ex::ShareRequestForm::key,
                      ex::ShareRequestForm::present})
        (void)ex::read_share_request(message, form);
    (void)ex::read_document_arg(message);
    (void)ex::read_version_arg(message);

    // A reference into message, which therefore has to stay alive and unchanged for the checks
    // below.
    const Json& value = message.args.value();
    if (auto document = ex::read_export_document(value)) {
        // Writing and rereading must give an equal document; a reread that is refused yields an
        // empty optional, which also compares unequal and traps.
        if (ex::read_export_document(ex::write_export_document(*document)) != document) __builtin_trap();
    }
    if (auto metadata = ex::read_export_metadata(value)) (void)ex::write_export_metadata(*metadata).dump();
    (void)ex::within_metadata_limits(value);

    // Both texts are constant 36-character forms that parse_uuid accepts, so the results are
    // dereferenced directly, and the outcome depends on the input bytes alone.
    const ex::ExportOperationKey key{*core::ops::parse_uuid("8a1f3c52-6b7d-4e2a-9c3b-1d2e3f4a5b6c"),
                                     *core::ops::parse_uuid("0b2c4d6e-8f10-4a12-b314-151617181920")};
    (void)ex::read_wire_reservation(value);
    (void)ex::read_wire_preparation(value, key);
    (void)ex::read_wire_presentation(value, key);
    (void)ex::read_wire_status(value, key);
    return 0;
}
