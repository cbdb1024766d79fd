// The documents that the page hands to the system for export or share: what they are, their
// default file names, the content check of their bytes and the description of a finished file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/native_export/export_errors.h"
#include "shell/json.h"

namespace quillora::core::native_export {

enum class DocumentKind : std::uint8_t { pdf = 0, csv = 1 };

// A kind and the index of one of its three titles: pdf document, feedback, resource; csv roster,
// results, report.
struct ExportDocument {
    DocumentKind kind = DocumentKind::pdf;
    std::uint8_t title = 0;

    friend bool operator==(const ExportDocument&, const ExportDocument&) = default;

    static ExportDocument pdf_document() { return {DocumentKind::pdf, 0}; }
    static ExportDocument csv_roster() { return {DocumentKind::csv, 0}; }
};

std::string_view kind_text(DocumentKind kind);
std::string_view title_text(const ExportDocument& document);
// "Quillora-<title>.<kind>"
std::string_view default_document_name(const ExportDocument& document);
// The title with this name among the kind's three.
std::optional<std::uint8_t> title_index(DocumentKind kind, std::string_view name);

// Reads {"kind": "pdf"|"csv", "title": NAME} with the members in any order; the title may also be
// the one-member object {NAME: null} or {NAME: {}}. The error text says why it was refused.
std::expected<ExportDocument, std::string> read_export_document(const Json& value);
Json write_export_document(const ExportDocument& document);

// The description of a finished file. pageCount is only meaningful for pdf.
struct ExportMetadata {
    DocumentKind kind = DocumentKind::pdf;
    std::string name;
    std::uint64_t byte_length = 0;
    std::string sha256;
    std::uint64_t page_count = 0;

    friend bool operator==(const ExportMetadata&, const ExportMetadata&) = default;
};

Json write_export_metadata(const std::optional<ExportMetadata>& metadata);
// Form only: tag, exactly the variant's members, texts and whole numbers 0 to 2^64-1.
std::expected<ExportMetadata, std::string> read_export_metadata(const Json& value);

// What the content check gives for accepted content.
struct DocumentDescriptor {
    std::uint64_t byte_length = 0;
    std::string sha256;
};

inline constexpr std::uint64_t kMaxDocumentBytes = 33'554'432;
inline constexpr std::size_t kMaxDocumentBase64 = 44'739'244;

// Canonical standard Base64 of 1 byte to 32 MiB, then by kind: csv is UTF-8 without NUL; pdf
// starts with "%PDF-" and its last non-white bytes, within the last 1,024, are "%%EOF".
std::expected<DocumentDescriptor, ExportFailure> validate_export_document(std::string_view base64,
                                                                          DocumentKind kind);

// The walk that bounds every presenter answer of the share family before it is read: at most nine
// levels, 16 members or elements per level, names of 64 bytes, strings of 1,024 bytes, and one
// shared budget for one unit per value plus the bytes of every name and string.
inline constexpr std::size_t kMetadataBudget = 16'384;
bool check_metadata_limits(const Json& value, std::size_t depth, std::size_t& budget);
inline bool within_metadata_limits(const Json& value) {
    std::size_t budget = kMetadataBudget;
    return check_metadata_limits(value, 0, budget);
}

bool metadata_differs(const ExportMetadata& a, const ExportMetadata& b);
bool descriptor_differs(const std::optional<DocumentDescriptor>& prepared, std::uint64_t byte_length,
                        std::string_view sha256);

// Whether a reported file description fits the operation's document, its prepared descriptor and
// the metadata it already accepted; invalidResponse when it does not.
std::expected<void, ExportFailure> accept_reported_metadata(const ExportDocument& document,
                                                            const std::optional<DocumentDescriptor>& prepared,
                                                            const std::optional<ExportMetadata>& accepted,
                                                            const ExportMetadata& reported);

}  // namespace quillora::core::native_export
