/*
 * Converts export documents and file descriptions between JSON and typed values, and decides which
 * content bytes and which reported descriptions are accepted. A document is a kind plus a title
 * index, and the two tables below are read with that same pair. validate_export_document turns
 * checked content into a descriptor; accept_reported_metadata later holds a reported description
 * against that descriptor and against the metadata taken before. The JSON readers explain a
 * refusal in text, while these two checks answer with a bare error kind. No state is kept between
 * calls.
 */
#include "core/src/native_export/export_document.h"

#include <array>
#include <cstring>

#include "core/src/ops/text.h"
#include "core/src/system_sha256.h"
#include "platform/base64.h"

namespace quillora::core::native_export {
namespace {

// Rows follow the numbers of DocumentKind and columns the title index, so kDefaultNames has to
// keep the same order: {csv, 1} is "results" here and "Quillora-results.csv" there.
constexpr std::array<std::array<std::string_view, 3>, 2> kTitles = {{
    {"document", "feedback", "resource"},
    {"roster", "results", "report"},
}};

// accept_reported_metadata compares reported names with these, so a changed entry also changes
// which reports are accepted.
constexpr std::array<std::array<std::string_view, 3>, 2> kDefaultNames = {{
    {"Quillora-document.pdf", "Quillora-feedback.pdf", "Quillora-resource.pdf"},
    {"Quillora-roster.csv", "Quillora-results.csv", "Quillora-report.csv"},
}};

std::size_t kind_index(DocumentKind kind) {
    return static_cast<std::size_t>(kind);
}

std::expected<DocumentKind, std::string> read_kind_tag(const Json& value) {
    if (!value.is_object()) return std::unexpected("expected an object");
    auto it = value.find("kind");
    if (it == value.end()) return std::unexpected("missing field `kind`");
    if (it->is_string()) {
        const auto& text = it->get_ref<const std::string&>();
        if (text == "pdf") return DocumentKind::pdf;
        if (text == "csv") return DocumentKind::csv;
    }
    // A kind that is not a string ends here too, with the same text as an unknown name.
    return std::unexpected("unknown variant of `kind`, expected `pdf` or `csv`");
}

// A title as a string, or the generic one-member form {NAME: null} / {NAME: {}}.
std::optional<std::string> unit_variant_name(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.size() == 1) {
        const auto& inner = value.begin().value();
        // Other content, as in {"roster": 1}, gives no name, so the caller reports a wrong type
        // and not an unknown title.
        if (inner.is_null() || (inner.is_object() && inner.empty())) return value.begin().key();
    }
    return std::nullopt;
}

// An integer may be held as signed or unsigned, so both are taken. The sign is checked before the
// value is read as std::uint64_t, where a negative number has no place.
bool is_whole_number(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// NUL is not in the set, so a pdf padded with zero bytes after its marker is refused.
bool is_pdf_white(std::uint8_t b) {
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

// Checks the head as well as the end. For 5,000 bytes ending in "%%EOF" and CR LF, start is 3,976,
// the walk moves end from 5,000 to 4,998, and the comparison covers bytes 4,993 to 4,997.
bool ends_with_eof_marker(const std::vector<std::uint8_t>& bytes) {
    static constexpr std::string_view kHead = "%PDF-";
    static constexpr std::string_view kEof = "%%EOF";
    if (bytes.size() < kHead.size() || std::memcmp(bytes.data(), kHead.data(), kHead.size()) != 0)
        return false;
    // Capping the window at the size keeps start from wrapping below zero for short files.
    const std::size_t window = std::min<std::size_t>(bytes.size(), 1024);
    std::size_t end = bytes.size();
    const std::size_t start = bytes.size() - window;
    while (end > start && is_pdf_white(bytes[end - 1])) --end;
    // In a full window, up to 1,019 trailing white bytes leave room for the marker; with 1,020
    // just four bytes remain and the file is refused.
    if (end - start < kEof.size()) return false;
    return std::memcmp(bytes.data() + end - kEof.size(), kEof.data(), kEof.size()) == 0;
}

}  // namespace

std::string_view kind_text(DocumentKind kind) {
    return kind == DocumentKind::pdf ? "pdf" : "csv";
}

// The remainder keeps the lookup inside the row: a title of 4 reads as 1, though operator== still
// tells the two apart.
std::string_view title_text(const ExportDocument& document) {
    return kTitles[kind_index(document.kind)][document.title % 3];
}

std::string_view default_document_name(const ExportDocument& document) {
    return kDefaultNames[kind_index(document.kind)][document.title % 3];
}

// Searches the kind's own row alone, so "roster" is not found for pdf.
std::optional<std::uint8_t> title_index(DocumentKind kind, std::string_view name) {
    const auto& titles = kTitles[kind_index(kind)];
    for (std::uint8_t i = 0; i < titles.size(); ++i)
        if (titles[i] == name) return i;
    return std::nullopt;
}

// The kind is read first, since the title name is looked up in that kind's row; read_kind_tag has
// also made sure that value is an object before the loop walks it.
std::expected<ExportDocument, std::string> read_export_document(const Json& value) {
    auto kind = read_kind_tag(value);
    if (!kind) return std::unexpected(kind.error());
    const Json* title = nullptr;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.key() == "kind") continue;
        if (it.key() != "title") return std::unexpected("unknown field `" + it.key() + "`, expected `title`");
        title = &it.value();
    }
    if (title == nullptr) return std::unexpected("missing field `title`");
    auto name = unit_variant_name(*title);
    if (!name) return std::unexpected("invalid type for `title`, expected a title name");
    auto index = title_index(*kind, *name);
    if (!index) return std::unexpected("unknown variant `" + *name + "` of `title`");
    return ExportDocument{*kind, *index};
}

Json write_export_document(const ExportDocument& document) {
    Json out = Json::object();
    out["kind"] = kind_text(document.kind);
    out["title"] = title_text(document);
    return out;
}

Json write_export_metadata(const std::optional<ExportMetadata>& metadata) {
    if (!metadata) return nullptr;
    Json out = Json::object();
    out["kind"] = kind_text(metadata->kind);
    out["name"] = metadata->name;
    out["byteLength"] = metadata->byte_length;
    out["sha256"] = metadata->sha256;
    // read_export_metadata refuses pageCount in a csv description, so it is written for pdf alone.
    if (metadata->kind == DocumentKind::pdf) out["pageCount"] = metadata->page_count;
    return out;
}

std::expected<ExportMetadata, std::string> read_export_metadata(const Json& value) {
    auto kind = read_kind_tag(value);
    if (!kind) return std::unexpected(kind.error());
    ExportMetadata out;
    out.kind = *kind;
    const bool pdf = *kind == DocumentKind::pdf;
    // Counts the members including kind: five for pdf, four for csv. Names in a Json object do not
    // repeat and unknown ones are refused, so a matching count proves that no member is absent.
    const std::size_t expected_members = (pdf ? 4u : 3u) + 1u;
    std::size_t seen = 1;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto& key = it.key();
        const Json& v = it.value();
        if (key == "kind") continue;
        if (key == "name" || key == "sha256") {
            if (!v.is_string()) return std::unexpected("`" + key + "` must be a string");
            (key == "name" ? out.name : out.sha256) = v.get<std::string>();
        } else if (key == "byteLength" || (pdf && key == "pageCount")) {
            if (!is_whole_number(v)) return std::unexpected("`" + key + "` must be a whole number");
            (key == "byteLength" ? out.byte_length : out.page_count) = v.get<std::uint64_t>();
        } else {
            return std::unexpected("unknown field `" + key + "`");
        }
        ++seen;
    }
    if (seen != expected_members) return std::unexpected("missing metadata field");
    return out;
}

std::expected<DocumentDescriptor, ExportFailure> validate_export_document(std::string_view base64,
                                                                          DocumentKind kind) {
    const auto refused = std::unexpected(export_failure(ExportErrorKind::invalidRequest));
    if (base64.empty() || base64.size() > kMaxDocumentBase64) return refused;
    // The strict decoder takes only the canonical padded form, so a re-encoding would give the
    // same text back; the comparison is kept as the last word on what is accepted.
    auto bytes = platform::base64_decode(base64);
    // kMaxDocumentBase64 is the padded length of 32 MiB, 11,184,811 groups of four, but unpadded
    // text of that length decodes to 33,554,433 bytes, one too many, so the decoded size is
    // checked as well.
    if (!bytes || bytes->empty() || bytes->size() > kMaxDocumentBytes) return refused;
    if (platform::base64_encode(*bytes) != base64) return refused;
    if (kind == DocumentKind::csv) {
        // NUL is valid UTF-8, so the next check would let it through.
        if (std::memchr(bytes->data(), 0, bytes->size()) != nullptr) return refused;
        if (!ops::is_valid_utf8(std::span<const std::uint8_t>(*bytes))) return refused;
    } else if (!ends_with_eof_marker(*bytes)) {
        return refused;
    }
    // Length and digest describe the decoded bytes, not the Base64 text.
    return DocumentDescriptor{bytes->size(), sha256_hex(std::span<const std::uint8_t>(*bytes))};
}

// The budget is passed by reference so that siblings and nested values draw on one amount:
// {"kind": "pdf"} costs 1 for the object, 4 for the name, 1 for the string and 3 for its bytes, 9
// in total. After a refusal it is left partly spent.
bool check_metadata_limits(const Json& value, std::size_t depth, std::size_t& budget) {
    if (depth > 8) return false;
    if (budget == 0) return false;
    --budget;
    if (value.is_object()) {
        if (value.size() > 16) return false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::size_t name = it.key().size();
            // Compared before subtracting, as the unsigned budget would wrap round to a huge
            // value.
            if (name > 64 || budget < name) return false;
            budget -= name;
            if (!check_metadata_limits(it.value(), depth + 1, budget)) return false;
        }
        return true;
    }
    if (value.is_array()) {
        if (value.size() > 16) return false;
        for (const auto& element : value)
            if (!check_metadata_limits(element, depth + 1, budget)) return false;
        return true;
    }
    if (value.is_string()) {
        const std::size_t length = value.get_ref<const std::string&>().size();
        if (length > 1024 || budget < length) return false;
        budget -= length;
    }
    return true;
}

// Unlike operator==, leaves page_count out for csv, where it has no meaning.
bool metadata_differs(const ExportMetadata& a, const ExportMetadata& b) {
    if (a.kind != b.kind || a.name != b.name || a.byte_length != b.byte_length || a.sha256 != b.sha256)
        return true;
    return a.kind == DocumentKind::pdf && a.page_count != b.page_count;
}

// A missing descriptor counts as a difference, so a description cannot be accepted before a
// descriptor exists.
bool descriptor_differs(const std::optional<DocumentDescriptor>& prepared, std::uint64_t byte_length,
                        std::string_view sha256) {
    return !prepared || prepared->byte_length != byte_length || !ops::strings_equal(prepared->sha256, sha256);
}

std::expected<void, ExportFailure> accept_reported_metadata(const ExportDocument& document,
                                                            const std::optional<DocumentDescriptor>& prepared,
                                                            const std::optional<ExportMetadata>& accepted,
                                                            const ExportMetadata& reported) {
    const auto refused = std::unexpected(export_failure(ExportErrorKind::invalidResponse));
    if (!ops::strings_equal(reported.name, default_document_name(document))) return refused;
    if (reported.byte_length < 1 || reported.byte_length > kMaxDocumentBytes) return refused;
    if (reported.kind != document.kind) return refused;
    if (reported.kind == DocumentKind::pdf && (reported.page_count < 1 || reported.page_count > 1000))
        return refused;
    if (descriptor_differs(prepared, reported.byte_length, reported.sha256)) return refused;
    // While metadata is held, a new report has to repeat it. This is what pins the page count,
    // which the descriptor does not hold.
    if (accepted && metadata_differs(*accepted, reported)) return refused;
    return {};
}

}  // namespace quillora::core::native_export
