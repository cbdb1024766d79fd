// The document rules: the JSON reader of documents and metadata, the default names, the content
// check of the page's Base64 and the size limits put on every presenter answer.
#include "core/src/native_export/export_document.h"

#include <gtest/gtest.h>

#include "core/src/native_export/share_wire.h"
#include "core/src/system_sha256.h"
#include "platform/base64.h"

namespace quillora::core::native_export {
namespace {

// The span only views the characters as bytes, so nothing is copied before encoding. Content
// written as a literal must not contain a zero byte, because the string_view made from it would
// end there.
std::string b64(std::string_view bytes) {
    return platform::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(ExportDocumentReader, ReadsBothFormsAndRefusesEverythingElse) {
    struct Case {
        const char* json;
        std::optional<std::string_view> name;  // default name of the document read, or refused
    };
    // A title may be a plain string or an object with one member whose value is null or empty; a
    // number as that value, or a second member, is refused. The order of kind and title is free,
    // but the title must belong to the kind: roster is no title for a pdf.
    const Case cases[] = {
        {R"({"title":"report","kind":"csv"})", "Quillora-report.csv"},
        {R"({"kind":"pdf","title":{"feedback":null}})", "Quillora-feedback.pdf"},
        {R"({"kind":"pdf","title":{"resource":{}}})", "Quillora-resource.pdf"},
        {R"({"kind":"csv","title":"results"})", "Quillora-results.csv"},
        {R"({"title":"report","kind":"csv","x":1})", std::nullopt},
        {R"({"kind":"pdf","title":"roster"})", std::nullopt},
        {R"({"kind":"PDF","title":"document"})", std::nullopt},
        {R"({"kind":"pdf"})", std::nullopt},
        {R"({"title":"document"})", std::nullopt},
        {R"({"kind":1,"title":"document"})", std::nullopt},
        {R"({"kind":"pdf","title":{"feedback":1}})", std::nullopt},
        {R"({"kind":"pdf","title":{"feedback":null,"document":null}})", std::nullopt},
        {R"("pdf")", std::nullopt},
        {R"(["pdf","document"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto document = read_export_document(Json::parse(c.json));
        // This has to be fatal: once both sides agree, the expected name can be dereferenced
        // whenever a document was read.
        ASSERT_EQ(document.has_value(), c.name.has_value());
        if (document) {
            EXPECT_EQ(default_document_name(*document), *c.name);
            // Written back with kind first, then title.
            auto written = write_export_document(*document).dump();
            EXPECT_EQ(written.find("{\"kind\":"), 0u) << written;
        }
    }
}

TEST(ExportMetadataReader, NeedsExactlyTheVariantsMembersAsWholeNumbers) {
    // The page count is 2^64 - 1, the largest unsigned 64-bit value. It would not survive a detour
    // through a double, so reading it exactly shows that it stays an integer.
    const char* good_pdf =
        R"({"kind":"pdf","name":"a","byteLength":1,"sha256":"x","pageCount":18446744073709551615})";
    auto pdf = read_export_metadata(Json::parse(good_pdf));
    ASSERT_TRUE(pdf);
    EXPECT_EQ(pdf->page_count, 18446744073709551615ull);
    // The members of the sample stand in the writer's own order, so the text has to come back byte
    // for byte.
    EXPECT_EQ(write_export_metadata(*pdf).dump(), good_pdf);
    // pageCount belongs to pdf alone: a csv with it is refused, and so is a pdf without it. The
    // values 1.0 and 1e3 are whole in amount but are parsed as floating point, as is
    // 18446744073709551616, one more than 64 bits can hold.
    const char* refused[] = {
        R"({"kind":"csv","name":"a","byteLength":1,"sha256":"x","pageCount":1})",
        R"({"kind":"pdf","name":"a","byteLength":1,"sha256":"x"})",
        R"({"kind":"csv","name":"a","byteLength":-1,"sha256":"x"})",
        R"({"kind":"csv","name":"a","byteLength":1.0,"sha256":"x"})",
        R"({"kind":"csv","name":"a","byteLength":1e3,"sha256":"x"})",
        R"({"kind":"csv","name":"a","byteLength":18446744073709551616,"sha256":"x"})",
        R"({"kind":"csv","name":1,"byteLength":1,"sha256":"x"})",
    };
    for (const char* json : refused) EXPECT_FALSE(read_export_metadata(Json::parse(json))) << json;
}

TEST(ExportContentCheck, AcceptsOnlyCanonicalBase64OfAWellFormedDocument) {
    // "%%EOF" is five bytes, and with 1019 spaces after it the marker fills exactly the last 1024
    // bytes, which is still accepted. One more space puts its first byte at position 1025 from the
    // end, and the document is refused.
    const std::string pdf_tail(1019, ' ');
    struct Case {
        const char* name;
        std::string text;
        DocumentKind kind;
        bool accepted;
    };
    // "QR==" would decode to the same byte A as "QQ==", but R is 010001, and its last four bits
    // are left over and must be zero. Accepting it would give one content two spellings. The bytes
    // C3 28 are no UTF-8, since C3 needs a continuation byte after it. The ten-byte pdf is the
    // shortest in which header and end marker do not overlap.
    const Case cases[] = {
        {"empty", "", DocumentKind::csv, false},
        {"three zero bytes as csv", "AAAA", DocumentKind::csv, false},
        {"one byte A", "QQ==", DocumentKind::csv, true},
        {"one byte without padding", "QQ", DocumentKind::csv, false},
        {"followed by a line break", "QQ==\n", DocumentKind::csv, false},
        {"non-zero trailing bits", "QR==", DocumentKind::csv, false},
        {"invalid utf-8", b64("\xC3\x28"), DocumentKind::csv, false},
        {"byte-order mark", b64("\xEF\xBB\xBFname,score\n"), DocumentKind::csv, true},
        {"pdf, white after eof", b64("%PDF-1.7\n%%EOF\r\n  "), DocumentKind::pdf, true},
        {"pdf, vertical tab after eof", b64("%PDF-1.7\n%%EOF\x0B"), DocumentKind::pdf, false},
        {"pdf, eof pushed out of the window", b64("%PDF-1.7\n%%EOF" + pdf_tail + " "), DocumentKind::pdf,
         false},
        {"pdf, eof at the window's start", b64("%PDF-1.7\n%%EOF" + pdf_tail), DocumentKind::pdf, true},
        {"pdf, ten bytes", b64("%PDF-%%EOF"), DocumentKind::pdf, true},
        {"pdf without header", b64("PDF-%%EOF"), DocumentKind::pdf, false},
        {"csv named pdf", "QQ==", DocumentKind::pdf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = validate_export_document(c.text, c.kind);
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!result) {
            // Every refused content gets the same error, so the page is not told which rule it
            // broke.
            EXPECT_EQ(result.error().kind, ExportErrorKind::invalidRequest);
            EXPECT_EQ(result.error().message, "导出操作无效或已失效");
            EXPECT_FALSE(result.error().may_have);
        }
    }
    auto one = validate_export_document("QQ==", DocumentKind::csv);
    ASSERT_TRUE(one);
    // Size and digest describe the decoded content: the four characters of "QQ==" stand for one
    // byte, A.
    EXPECT_EQ(one->byte_length, 1u);
    EXPECT_EQ(one->sha256, sha256_hex(std::string_view("A")));
}

TEST(ExportContentCheck, SizeLimitsAtTheirEdges) {
    // Filled with a plain letter, so the content itself is acceptable and only its size decides:
    // the limit passes and one byte more does not.
    std::string csv(kMaxDocumentBytes, 'a');
    EXPECT_TRUE(validate_export_document(b64(csv), DocumentKind::csv));
    csv.push_back('a');
    EXPECT_FALSE(validate_export_document(b64(csv), DocumentKind::csv));
    EXPECT_FALSE(validate_export_document(std::string(kMaxDocumentBase64 + 1, 'A'), DocumentKind::csv));
}

TEST(MetadataLimits, BoundDepthWidthTextsAndTheSharedBudget) {
    // The running number makes each name different, so the object really has as many members as
    // asked for.
    auto object_of = [](std::size_t members) {
        Json o = Json::object();
        for (std::size_t i = 0; i < members; ++i) o["m" + std::to_string(i)] = i;
        return o;
    };
    // The innermost empty array counts as the first level, so the loop wraps it levels - 1 times.
    // Json::array is called by name because braces around a single value could be taken for a copy
    // of it.
    auto nested = [](int levels) {
        Json v = Json::array();
        for (int i = 1; i < levels; ++i) v = Json::array({v});
        return v;
    };
    auto strings = [](std::size_t n) { return Json(std::vector<std::string>(n, std::string(1024, 'x'))); };
    struct Case {
        const char* name;
        Json value;
        bool passes;
    };
    // The cases come in pairs, one at a limit and one just beyond it. The last pair is about the
    // sum: each string has a permitted length, and fifteen of them, 15360 characters, pass, while
    // sixteen, 16384 characters, do not.
    const Case cases[] = {
        {"16 members", object_of(16), true},
        {"17 members", object_of(17), false},
        {"name of 64 bytes", Json{{std::string(64, 'n'), 1}}, true},
        {"name of 65 bytes", Json{{std::string(65, 'n'), 1}}, false},
        {"string of 1024 bytes", Json(std::string(1024, 's')), true},
        {"string of 1025 bytes", Json(std::string(1025, 's')), false},
        {"nine nested arrays", nested(9), true},
        {"ten nested arrays", nested(10), false},
        {"fifteen long strings", strings(15), true},
        {"sixteen long strings exceed the budget", strings(16), false},
    };
    for (const auto& c : cases) EXPECT_EQ(within_metadata_limits(c.value), c.passes) << c.name;
}

TEST(MetadataAcceptance, ChecksNameSizeKindPagesAndDescriptor) {
    const ExportDocument pdf{DocumentKind::pdf, 0};
    const DocumentDescriptor prepared{100, std::string(64, 'a')};
    const ExportMetadata good{DocumentKind::pdf, "Quillora-document.pdf", 100, std::string(64, 'a'), 3};
    // Each variant differs from the good record in a single member, so a refusal can be put down
    // to that member.
    auto variant = [&](auto change) {
        ExportMetadata m = good;
        change(m);
        return m;
    };
    EXPECT_TRUE(accept_reported_metadata(pdf, prepared, std::nullopt, good));
    // A record equal to the one already known is accepted again, so repeating a report does no
    // harm.
    EXPECT_TRUE(accept_reported_metadata(pdf, prepared, good, good));
    // Name and digest are compared exactly: a small q in the name is enough for a refusal, and so
    // is a digest of the right length that differs from the prepared one.
    const ExportMetadata refused[] = {
        variant([](auto& m) { m.page_count = 0; }),
        variant([](auto& m) { m.page_count = 1001; }),
        variant([](auto& m) { m.byte_length = 0; }),
        variant([](auto& m) { m.name = "quillora-document.pdf"; }),
        variant([](auto& m) { m.sha256 = std::string(64, 'b'); }),
        variant([](auto& m) { m.kind = DocumentKind::csv; }),
    };
    for (const auto& m : refused) {
        auto result = accept_reported_metadata(pdf, prepared, std::nullopt, m);
        ASSERT_FALSE(result);
        // The fault lies in the presenter's answer and not in the page's request, hence
        // invalidResponse here where the content check gives invalidRequest.
        EXPECT_EQ(result.error().kind, ExportErrorKind::invalidResponse);
        EXPECT_EQ(result.error().message, "无法验证系统导出回执，请核对文件");
    }
    // Without a prepared descriptor there is nothing to compare size and digest with, so even the
    // good record is refused.
    EXPECT_FALSE(accept_reported_metadata(pdf, std::nullopt, std::nullopt, good));
    // Both records would pass on their own; they are refused because four pages were known before
    // and three are reported now.
    EXPECT_FALSE(accept_reported_metadata(pdf, prepared, variant([](auto& m) { m.page_count = 4; }), good));
}

TEST(ShareWireRecords, ReadOnlyExactRecordsOfVersionOneNamingTheOperation) {
    const ExportOperationKey key{*ops::parse_uuid("0f8fad5b-d9cb-469f-a165-70867728950e"),
                                 *ops::parse_uuid("7c9e6679-7425-40de-944b-e07fc1f90ae7")};
    // A fragment and not a whole object: it has no commas around it, so each text that joins it in
    // must supply them.
    const std::string k =
        R"("key":{"operationID":"0f8fad5b-d9cb-469f-a165-70867728950e","generation":"7c9e6679-7425-40de-944b-e07fc1f90ae7"})";
    // The same two identifiers in capitals. They must match the key, because identifiers are
    // compared by value and not by spelling.
    const std::string upper =
        R"("key":{"operationID":"0F8FAD5B-D9CB-469F-A165-70867728950E","generation":"7C9E6679-7425-40DE-944B-E07FC1F90AE7"})";
    auto presentation = [&](std::string body) {
        return read_wire_presentation(Json::parse(body), key).has_value();
    };
    EXPECT_TRUE(
        presentation(R"({"mayHaveShared":true,"accepted":true,)" + k + R"(,"family":"share","version":1})"));
    EXPECT_TRUE(presentation(R"({"version":1,"family":{"share":null},)" + upper +
                             R"(,"accepted":true,"mayHaveShared":true})"));
    EXPECT_FALSE(presentation(R"({"version":1.0,"family":"share",)" + k +
                              R"(,"accepted":true,"mayHaveShared":true})"));
    EXPECT_FALSE(presentation(R"({"version":256,"family":"share",)" + k +
                              R"(,"accepted":true,"mayHaveShared":true})"));
    EXPECT_FALSE(
        presentation(R"({"version":2,"family":"share",)" + k + R"(,"accepted":true,"mayHaveShared":true})"));
    EXPECT_FALSE(presentation(R"({"version":1,"family":"share",)" + k +
                              R"(,"accepted":true,"mayHaveShared":true,"x":0})"));
    // Only the spelling of one member differs: these records use operationID, while the page's
    // requests use operationId, and the two are not interchangeable.
    EXPECT_FALSE(presentation(
        R"({"version":1,"family":"share","key":{"operationId":"0f8fad5b-d9cb-469f-a165-70867728950e","generation":"7c9e6679-7425-40de-944b-e07fc1f90ae7"},"accepted":true,"mayHaveShared":true})"));

    auto status = [&](std::string body) { return read_wire_status(Json::parse(body), key); };
    auto no_ticket =
        status(R"({"version":1,"family":"share",)" + k +
               R"(,"document":null,"phase":"reserved","ticket":null,"metadata":null,"mayHaveShared":false})");
    ASSERT_TRUE(no_ticket);
    EXPECT_FALSE(no_ticket->ticket);
    // A ticket that is null is read as no ticket, as above, but leaving the member out makes the
    // record incomplete and it is refused.
    EXPECT_FALSE(status(R"({"version":1,"family":"share",)" + k +
                        R"(,"document":null,"phase":"reserved","metadata":null,"mayHaveShared":false})"));

    // The phase is inserted as raw JSON, so callers pass it with its quotation marks, or as an
    // object for the other accepted form.
    auto preparation = [&](const char* phase) {
        return read_wire_preparation(Json::parse(R"({"version":1,"family":"share",)" + k + R"(,"phase":)" +
                                                 phase + R"(,"mayHaveShared":false})"),
                                     key)
            .has_value();
    };
    EXPECT_TRUE(preparation(R"("preparing")"));
    EXPECT_TRUE(preparation(R"({"preparing":null})"));
    // A preparation record does not take every phase: "presenting" is refused here, and names are
    // matched with their case.
    EXPECT_FALSE(preparation(R"("presenting")"));
    EXPECT_FALSE(preparation(R"("Prepared")"));

    // The deadline is given as a string of digits, which is not converted to a number.
    EXPECT_FALSE(
        read_wire_reservation(Json::parse(R"({"version":1,"family":"share",)" + k +
                                          R"(,"document":null,"deadlineMonotonicNanoseconds":"1"})")));
    std::string deep =
        R"({"version":1,"family":"share",)" + k + R"(,"accepted":true,"mayHaveShared":[[[[[[[[[]]]]]]]]]})";
    EXPECT_FALSE(presentation(deep));
}

}  // namespace
}  // namespace quillora::core::native_export
