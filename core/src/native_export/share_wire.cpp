/*
 * Turns the JSON answers of a share presenter into typed records, or refuses them with an
 * ExportFailure. The four public readers hand read_record their member names and a body that
 * checks the members peculiar to that record. read_record runs the header's form checks, then the
 * body, then parses version and key, and last compares the key where a reader supplies the
 * expected one. No state is kept between calls, so a refused record leaves nothing behind.
 */
#include "core/src/native_export/share_wire.h"

#include <initializer_list>
#include <string_view>

namespace quillora::core::native_export {
namespace {

using Refusal = std::unexpected<ExportFailure>;
// Failures of the nested document and metadata readers are replaced by this one, while a failure
// of parse_answer_key passes through unchanged.
Refusal unreadable() {
    return std::unexpected(export_failure(ExportErrorKind::invalidResponse));
}

// A text given as a string or as the one-member object {TEXT: null}.
std::optional<std::string> unit_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    // The size test must come before begin(), which has no element to point at in an empty object.
    // {"share": null} gives the text share; {"share": 1} or an object with two members gives
    // nothing.
    if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
    return std::nullopt;
}

// The members every record begins with, checked in the reading order: limits, object, exact
// member names, version, family and key forms; then version 1 and the parsed key.
std::expected<void, ExportFailure> read_header(const Json& value,
                                               std::initializer_list<std::string_view> members) {
    if (!within_metadata_limits(value) || !value.is_object()) return unreadable();
    // Equal size together with every name present rules out foreign members, provided the list
    // names each member once. With five names listed, a record of six fails here and a record of
    // five with one misspelt fails in the loop.
    if (value.size() != members.size()) return unreadable();
    for (auto name : members)
        if (!value.contains(name)) return unreadable();
    const Json& version = value.at("version");
    // Form asks only for an integer from 0 to 255. So 256 is refused here, before the body runs,
    // while 2 passes and is refused later by parse_header_key.
    if (!version.is_number_integer() || version.get<std::int64_t>() < 0 || version.get<std::int64_t>() > 255)
        return unreadable();
    auto family = unit_text(value.at("family"));
    if (!family || *family != "share") return unreadable();
    const Json& key = value.at("key");
    if (!key.is_object() || key.size() != 2 || !key.contains("operationID") || !key.contains("generation"))
        return unreadable();
    const Json& id = key.at("operationID");
    const Json& gen = key.at("generation");
    // Only the types are settled here; whether the two texts make a valid key is left to
    // parse_answer_key.
    if (!id.is_string() || !gen.is_string()) return unreadable();
    return {};
}

// Call it only on a value that read_header has accepted: at() and get_ref() count on the members
// being there with the right types.
std::expected<ExportOperationKey, ExportFailure> parse_header_key(const Json& value) {
    if (value.at("version").get<std::int64_t>() != 1) return unreadable();
    const Json& key = value.at("key");
    return parse_answer_key(key.at("operationID").get_ref<const std::string&>(),
                            key.at("generation").get_ref<const std::string&>());
}

// The phase may come in either form unit_text takes, a plain string or an object with one null
// member.
std::optional<SharePhase> read_phase(const Json& v) {
    auto text = unit_text(v);
    if (!text) return std::nullopt;
    return share_phase_from_text(*text);
}

// The member checks that come after the header's form checks, before version and key.
template <class Body>
auto read_record(const Json& value, std::initializer_list<std::string_view> members,
                 const ExportOperationKey* expected_key, Body body) -> decltype(body(ExportOperationKey{})) {
    if (auto header = read_header(value, members); !header) return std::unexpected(header.error());
    // This first run, with an empty key, is for its checks alone, and a good result is thrown
    // away. It makes a bad member win over a bad version or key, whose failure may be a different
    // one. A good record therefore runs the body twice, so a body must have no side effects.
    auto checked = body(ExportOperationKey{});
    if (!checked) return checked;
    auto key = parse_header_key(value);
    if (!key) return std::unexpected(key.error());
    if (expected_key != nullptr && !(*key == *expected_key)) return unreadable();
    return body(*key);
}

}  // namespace

std::expected<WireReservation, ExportFailure> read_wire_reservation(const Json& value) {
    // With nullptr no key is compared here, so a reservation for another operation still reads
    // well.
    return read_record(value, {"version", "family", "key", "document", "deadlineMonotonicNanoseconds"},
                       nullptr, [&](ExportOperationKey key) -> std::expected<WireReservation, ExportFailure> {
                           auto document = read_export_document(value.at("document"));
                           const Json& deadline = value.at("deadlineMonotonicNanoseconds");
                           if (!document || !deadline.is_string()) return unreadable();
                           // The deadline stays the text it came as; only its being a string was
                           // checked.
                           return WireReservation{key, *document, deadline.get<std::string>()};
                       });
}

std::expected<WirePreparation, ExportFailure> read_wire_preparation(const Json& value,
                                                                    const ExportOperationKey& expected_key) {
    return read_record(value, {"version", "family", "key", "phase", "mayHaveShared"}, &expected_key,
                       [&](ExportOperationKey key) -> std::expected<WirePreparation, ExportFailure> {
                           auto phase = read_phase(value.at("phase"));
                           const Json& may_have = value.at("mayHaveShared");
                           if (!phase || !may_have.is_boolean()) return unreadable();
                           // The phase and the flag are not checked against each other.
                           return WirePreparation{key, *phase, may_have.get<bool>()};
                       });
}

std::expected<WirePresentation, ExportFailure> read_wire_presentation(
    const Json& value, const ExportOperationKey& expected_key) {
    return read_record(value, {"version", "family", "key", "accepted", "mayHaveShared"}, &expected_key,
                       [&](ExportOperationKey key) -> std::expected<WirePresentation, ExportFailure> {
                           const Json& accepted = value.at("accepted");
                           const Json& may_have = value.at("mayHaveShared");
                           if (!accepted.is_boolean() || !may_have.is_boolean()) return unreadable();
                           return WirePresentation{key, accepted.get<bool>(), may_have.get<bool>()};
                       });
}

std::expected<WireStatus, ExportFailure> read_wire_status(const Json& value,
                                                          const ExportOperationKey& expected_key) {
    return read_record(
        value, {"version", "family", "key", "document", "phase", "ticket", "metadata", "mayHaveShared"},
        &expected_key, [&](ExportOperationKey key) -> std::expected<WireStatus, ExportFailure> {
            // Filled step by step because three members may be null. Null leaves the optional
            // empty, but the member itself must still be present, as read_header has already
            // required.
            WireStatus out;
            out.key = key;
            if (const Json& d = value.at("document"); !d.is_null()) {
                auto document = read_export_document(d);
                if (!document) return unreadable();
                out.document = *document;
            }
            auto phase = read_phase(value.at("phase"));
            if (!phase) return unreadable();
            out.phase = *phase;
            if (const Json& t = value.at("ticket"); !t.is_null()) {
                if (!t.is_string()) return unreadable();
                out.ticket = t.get<std::string>();
            }
            if (const Json& m = value.at("metadata"); !m.is_null()) {
                auto metadata = read_export_metadata(m);
                if (!metadata) return unreadable();
                out.metadata = *metadata;
            }
            const Json& may_have = value.at("mayHaveShared");
            if (!may_have.is_boolean()) return unreadable();
            out.may_have_shared = may_have.get<bool>();
            return out;
        });
}

}  // namespace quillora::core::native_export
