/*
 * Turns the raw arguments of export and share commands into checked values, and turns their
 * results into the answer for the page. The readers work on the message alone and hand back either
 * a value or a Json refusal, stopping at the first thing that is wrong. The window and version
 * checks work on values already read and fail with the typed errors of their family, which the two
 * answer functions write out when they reject. Export and share keep separate version numbers, 2
 * and 1, and separate error types, so their checks cannot be swapped.
 */
#include "core/src/native_export/command_frame.h"

#include <vector>

#include "shell/readers.h"

namespace quillora::core::native_export {
namespace {

using shell::invalid_args;

// The type test comes first, so 1.0 and "1" are refused before any conversion, as are -1 and 256.
// An unsigned number too large for 64 signed bits turns negative in the conversion and fails the
// lower bound.
bool is_small_whole_number(const Json& v) {
    return v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255;
}

// Takes the family either as the plain string "share" or as an object whose only member is "share"
// with null.
bool is_share_family(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>() == "share";
    return v.is_object() && v.size() == 1 && v.contains("share") && v.at("share").is_null();
}

// The exact member list of each form. read_share_request uses it both as what is allowed and as
// what is required, so a member added here becomes mandatory at once. The present form leaves the
// switch and takes the list at the end.
std::vector<std::string_view> share_members(ShareRequestForm form) {
    switch (form) {
        case ShareRequestForm::begin:
            return {"version", "family", "operationId", "document"};
        case ShareRequestForm::prepare:
            return {"version", "family", "operationId", "generation", "contentBase64"};
        case ShareRequestForm::key:
            return {"version", "family", "operationId", "generation"};
        case ShareRequestForm::present:
            break;
    }
    return {"version", "family", "operationId", "generation", "ticket"};
}

}  // namespace

// The window is read first, so its error is the one reported when the broker is missing too.
std::expected<CallFrame, Json> read_call_frame(const shell::InvokeMessage& message) {
    auto window = shell::read_window(message);
    if (!window) return std::unexpected(window.error());
    auto broker = shell::read_state<NativeExportBroker>(message);
    if (!broker) return std::unexpected(broker.error());
    return CallFrame{std::move(*window), (*broker)->record};
}

std::expected<std::uint8_t, Json> read_version_arg(const shell::InvokeMessage& message) {
    auto version = shell::read_u64(message, "version");
    if (!version) return std::unexpected(version.error());
    // The number is read at 64 bits and checked before it is narrowed, since 256 would otherwise
    // become 0. Versions that fit but are not supported pass here and are left to the version
    // checks.
    if (*version > 255)
        return std::unexpected(
            invalid_args(message.command, "version",
                         "invalid value: integer `" + std::to_string(*version) + "`, expected u8"));
    return static_cast<std::uint8_t>(*version);
}

std::expected<ExportDocument, Json> read_document_arg(const shell::InvokeMessage& message) {
    auto value = shell::read_value(message, "document");
    if (!value) return std::unexpected(value.error());
    auto document = read_export_document(*value);
    // A missing argument keeps the reader's own error, while a document with wrong content is
    // wrapped with the command and argument name.
    if (!document) return std::unexpected(invalid_args(message.command, "document", document.error()));
    return *document;
}

std::expected<ShareRequest, Json> read_share_request(const shell::InvokeMessage& message,
                                                     ShareRequestForm form) {
    auto value = shell::read_value(message, "request");
    if (!value) return std::unexpected(value.error());
    auto refuse = [&](const std::string& reason) {
        return std::unexpected(invalid_args(message.command, "request", reason));
    };
    if (!value->is_object()) return refuse("invalid type: expected an object");
    const auto members = share_members(form);
    // Unknown members are reported before missing ones, so a begin request that carries a
    // generation is refused for the generation even if its document is missing.
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (std::find(members.begin(), members.end(), it.key()) == members.end())
            return refuse("unknown field `" + it.key() + "`");
    }
    // Once this loop has passed, the at() calls below cannot throw for any member of the form.
    for (auto name : members)
        if (!value->contains(name)) return refuse("missing field `" + std::string(name) + "`");

    ShareRequest out;
    const Json& version = value->at("version");
    if (!is_small_whole_number(version)) return refuse("invalid value for `version`, expected u8");
    out.version = static_cast<std::uint8_t>(version.get<std::int64_t>());
    if (!is_share_family(value->at("family"))) return refuse("unknown variant of `family`, expected `share`");
    auto text = [&](std::string_view name, std::string& into) {
        const Json& v = value->at(name);
        if (!v.is_string()) return false;
        into = v.get<std::string>();
        return true;
    };
    // version, family and document have no string to fill and are skipped, as they are checked on
    // their own. Strings that the form does not have stay as ShareRequest left them.
    for (auto name : members) {
        std::string* into = name == "operationId"     ? &out.operation_id
                            : name == "generation"    ? &out.generation
                            : name == "contentBase64" ? &out.content_base64
                            : name == "ticket"        ? &out.ticket
                                                      : nullptr;
        if (into != nullptr && !text(name, *into))
            return refuse("invalid type for `" + std::string(name) + "`, expected a string");
    }
    // Only begin has a document; with any other form the lookup would throw.
    if (form == ShareRequestForm::begin) {
        auto document = read_export_document(value->at("document"));
        if (!document) return refuse(document.error());
        out.document = *document;
    }
    return out;
}

std::expected<void, ExportFailure> require_main_window_for_export(std::string_view label) {
    if (label == "main") return {};
    return std::unexpected(export_failure(ExportErrorKind::invalidRequest));
}

std::expected<void, ShareError> require_main_window_for_share(std::string_view label) {
    if (label == "main") return {};
    // This check gets only the window's label, so the error names no operation.
    return std::unexpected(share_error_without_operation(export_failure(ExportErrorKind::invalidRequest)));
}

// With version 2 the record is not looked at, so a wrong id or generation goes unnoticed here.
// With another version a failed lookup decides the error; only when the operation is found is it
// invalidRequest, together with what with_operation_may_have adds for it.
std::expected<void, ExportFailure> check_export_version(ExportRecord& record, std::uint8_t version,
                                                        std::string_view operation_id,
                                                        std::string_view generation) {
    if (version == 2) return {};
    auto found = find_export_operation(record, operation_id, generation, ExportFamily::export_);
    if (!found) return std::unexpected(found.error());
    return std::unexpected(with_operation_may_have(**found, export_failure(ExportErrorKind::invalidRequest)));
}

// Unlike the export check, this one drops a failed lookup and still answers invalidRequest. The
// operation's details are added only when a generation was given and matches; a begin request has
// none, so its error stands without an operation.
std::expected<void, ShareError> check_share_version(ExportRecord& record, std::uint8_t version,
                                                    std::string_view operation_id,
                                                    std::optional<std::string_view> generation) {
    if (version == 1) return {};
    const ExportFailure failure = export_failure(ExportErrorKind::invalidRequest);
    if (generation) {
        if (auto found = find_export_operation(record, operation_id, *generation, ExportFamily::share))
            return std::unexpected(share_error_from_failure(failure, found->get()));
    }
    return std::unexpected(share_error_without_operation(failure));
}

Json export_capabilities(const ExportRecord& record) {
    Json out = Json::object();
    out["version"] = 2;
    out["platform"] = "macos";
    out["implemented"] = false;
    out["supported"] = false;
    out["hardwareValidated"] = false;
    // The one member that depends on the record: with csv_only, pdf is left out of the list.
    out["formats"] =
        record.format_support == FormatSupport::csv_only ? Json::array({"csv"}) : Json::array({"pdf", "csv"});
    out["maxBytes"] = kMaxDocumentBytes;
    out["ttlMs"] = kOperationLifetimeMs;
    return out;
}

// Takes no record, so the share formats stay the same whatever the export record supports.
Json share_capabilities() {
    Json out = Json::object();
    out["version"] = 1;
    out["family"] = "share";
    out["platform"] = "macos";
    out["implemented"] = false;
    out["supported"] = false;
    out["hardwareValidated"] = false;
    out["formats"] = Json::array({"pdf", "csv"});
    out["maxBytes"] = kMaxDocumentBytes;
    out["ttlMs"] = kOperationLifetimeMs;
    return out;
}

// Settles the resolver exactly once, on either path.
void answer_export(shell::Resolver& resolver, const ExportResult& result) {
    if (result) {
        resolver.resolve(*result);
    } else {
        resolver.reject(write_export_error(result.error()));
    }
}

void answer_share(shell::Resolver& resolver, const ShareResult& result) {
    if (result) {
        resolver.resolve(*result);
    } else {
        resolver.reject(write_share_error(result.error()));
    }
}

}  // namespace quillora::core::native_export
