// Names, kinds and content rules of the file commands, at their exact limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/src/native_files/file_rules.h"

namespace quillora::core::files {
namespace {

// The span borrows the string's storage. A temporary lives to the end of the full expression, so a
// literal may go straight into a check, but the span must not outlast that statement.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct NameCase {
    std::string name;
    SaveKind kind;
    bool ok;
};

TEST(SaveNames, Rules) {
    const std::string stem116(116, 'a');
    // The device-name rows pin where the match ends: letter case and later extensions make no
    // difference, so Aux.tar.pdf is refused, while con1, COM0 and LPT10 pass. Literals such as
    // \x7F are split from the b after them because a hex escape takes each hex digit that follows.
    const NameCase cases[] = {
        {"report.pdf", SaveKind::Pdf, true},
        {"成绩单.csv", SaveKind::Csv, true},
        {"REPORT.PDF", SaveKind::Pdf, true},
        {"a.pdf.csv", SaveKind::Csv, true},
        {"a.pdf.csv", SaveKind::Pdf, false},
        {"report.txt", SaveKind::Pdf, false},
        {"report", SaveKind::Pdf, false},
        {".pdf", SaveKind::Pdf, false},
        {".hidden.pdf", SaveKind::Pdf, false},
        {"report.pdf.", SaveKind::Pdf, false},
        {"report.pdf ", SaveKind::Pdf, false},
        {"CON.pdf", SaveKind::Pdf, false},
        {"con.pdf", SaveKind::Pdf, false},
        {"Aux.tar.pdf", SaveKind::Pdf, false},
        {"nul.csv", SaveKind::Csv, false},
        {"com1.pdf", SaveKind::Pdf, false},
        {"LPT9.pdf", SaveKind::Pdf, false},
        {"con1.pdf", SaveKind::Pdf, true},
        {"COM0.pdf", SaveKind::Pdf, true},
        {"LPT10.pdf", SaveKind::Pdf, true},
        {"a:b.pdf", SaveKind::Pdf, false},
        {"a/b.pdf", SaveKind::Pdf, false},
        {"a\\b.pdf", SaveKind::Pdf, false},
        {"a*b.pdf", SaveKind::Pdf, false},
        {"a?b.pdf", SaveKind::Pdf, false},
        {"a\"b.pdf", SaveKind::Pdf, false},
        {"a<b>.pdf", SaveKind::Pdf, false},
        {"a|b.pdf", SaveKind::Pdf, false},
        {"a\tb.pdf", SaveKind::Pdf, false},
        {"a\x7F"
         "b.pdf",
         SaveKind::Pdf, false},
        {"a\xC2\x85"
         "b.pdf",
         SaveKind::Pdf, false},  // U+0085, a C1 control
        {"a\xC2\xA0"
         "b.pdf",
         SaveKind::Pdf, true},  // U+00A0 is not
        {"a\xFF"
         "b.pdf",
         SaveKind::Pdf, false},
        {stem116 + ".pdf", SaveKind::Pdf, true},    // 120 bytes
        {stem116 + "a.pdf", SaveKind::Pdf, false},  // 121 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(validate_save_file_name(c.name, c.kind), c.ok) << c.name;
}

// Each 作 is three bytes, so 38 of them and ab.pdf make 120 bytes, and abc.pdf makes 121. In
// characters the names are just 44 and 45 long, so a limit counted that way would let both
// through.
TEST(SaveNames, ByteLimitCountsUtf8Bytes) {
    std::string name;
    for (int i = 0; i < 38; ++i) name += "作";  // 114 bytes
    EXPECT_TRUE(validate_save_file_name(name + "ab.pdf", SaveKind::Pdf));
    EXPECT_FALSE(validate_save_file_name(name + "abc.pdf", SaveKind::Pdf));
}

// A kind is read from a plain lowercase string or from an object with that one key and a null
// value. Another value, a second key or a number gives nullopt.
TEST(SaveKinds, Reading) {
    EXPECT_EQ(read_save_kind(Json("pdf")), SaveKind::Pdf);
    EXPECT_EQ(read_save_kind(Json("csv")), SaveKind::Csv);
    EXPECT_EQ(read_save_kind(Json::parse(R"({"csv":null})")), SaveKind::Csv);
    EXPECT_EQ(read_save_kind(Json("PDF")), std::nullopt);
    EXPECT_EQ(read_save_kind(Json::parse(R"({"csv":1})")), std::nullopt);
    EXPECT_EQ(read_save_kind(Json::parse(R"({"csv":null,"pdf":null})")), std::nullopt);
    EXPECT_EQ(read_save_kind(Json(0)), std::nullopt);
}

TEST(Content, PdfMarkerWindow) {
    const std::string head = "%PDF-1.7\n";
    EXPECT_TRUE(content_is_valid(bytes_of(head + "%%EOF"), SaveKind::Pdf));
    // With 2047 bytes after the marker, its final F is the 2048th byte from the end and still
    // counts; one byte more and it does not.
    EXPECT_TRUE(content_is_valid(bytes_of(head + "%%EOF" + std::string(2047, 'x')), SaveKind::Pdf));
    EXPECT_FALSE(content_is_valid(bytes_of(head + "%%EOF" + std::string(2048, 'x')), SaveKind::Pdf));
    EXPECT_FALSE(content_is_valid(bytes_of(head), SaveKind::Pdf));
    EXPECT_FALSE(content_is_valid(bytes_of("%PDF"), SaveKind::Pdf));
    EXPECT_FALSE(content_is_valid(bytes_of("xPDF-%%EOF"), SaveKind::Pdf));
    EXPECT_TRUE(content_is_valid(bytes_of("%PDF-%%EOF"), SaveKind::Pdf));
    // The header's own bytes may end the marker window of a short file.
    EXPECT_FALSE(content_is_valid(bytes_of("%PDF-"), SaveKind::Pdf));
}

TEST(Content, Csv) {
    EXPECT_TRUE(content_is_valid(bytes_of("a"), SaveKind::Csv));
    EXPECT_TRUE(content_is_valid(bytes_of("\xEF\xBB\xBF"
                                          "姓名,分数\n张三,90\n"),
                                 SaveKind::Csv));
    // The explicit length keeps the NUL and the b; built from the bare literal, the string would
    // stop at the comma and the case would test nothing.
    EXPECT_FALSE(content_is_valid(bytes_of(std::string("a,\0b", 4)), SaveKind::Csv));
    EXPECT_FALSE(content_is_valid(bytes_of("a,\xC3"), SaveKind::Csv));
}

// The chunked check against the whole on short texts made of the bytes that matter at a cut: ASCII,
// NUL, continuation bytes and the leads of two-, three- and four-byte characters (and of a
// surrogate), every chunk size from the smallest up.
TEST(Content, CsvInChunksMatchesTheWhole) {
    static constexpr std::uint8_t kBytes[] = {'a',  0x00, 0x80, 0xBF, 0xA0, 0xC3,
                                              0xE5, 0xED, 0xF0, 0xF4, 0xF5};
    // The seed is fixed and the engine's sequence is set by the standard, so a failing round comes
    // back on each run.
    std::mt19937 random(7);
    int valid = 0;
    for (int round = 0; round < 20'000; ++round) {
        std::vector<std::uint8_t> bytes(random() % 40);
        for (auto& b : bytes) b = kBytes[random() % std::size(kBytes)];
        // Mostly well-formed runs, so that valid texts with characters across cuts are common.
        if (round % 2 == 0)
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                static const std::string kChars[] = {"a", "\xC3\xA9", "\xE5\xBC\xA0", "\xF0\x9F\x98\x80"};
                const auto& c = kChars[random() % 4];
                for (std::size_t k = 0; k < c.size() && i < bytes.size(); ++k, ++i)
                    bytes[i] = std::uint8_t(c[k]);
                // The inner loop has moved i past the bytes it wrote, and the outer ++i would then
                // leave a random byte between characters. At least one byte was written, so i
                // cannot wrap below zero.
                --i;
            }
        const bool whole = content_is_valid(bytes, SaveKind::Csv);
        valid += whole;
        for (std::size_t chunk = 8; chunk < 20; ++chunk)
            ASSERT_EQ(csv_is_valid_in_chunks(bytes, chunk), whole)
                << ::testing::PrintToString(bytes) << " " << chunk;
    }
    // Agreement alone would prove little if nearly all texts were refused, so a good share of the
    // 20,000 must be valid.
    EXPECT_GT(valid, 4'000);
}

TEST(Images, KindsBySignature) {
    const std::string png = "\x89PNG\r\n\x1A\n";
    // The length is given because of the embedded NULs. The first 12 bytes end right after WEBP,
    // which is enough; 11 bytes cut off its P and match nothing.
    const std::string webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
    EXPECT_EQ(sniff_image_kind(bytes_of(png))->mime, std::string_view("image/png"));
    EXPECT_EQ(sniff_image_kind(bytes_of("\xFF\xD8\xFF"))->extension, std::string_view("jpg"));
    EXPECT_EQ(sniff_image_kind(bytes_of(webp.substr(0, 12)))->mime, std::string_view("image/webp"));
    EXPECT_FALSE(sniff_image_kind(bytes_of(webp.substr(0, 11))));
    // These are twelve bytes, as many as the WebP case needs, so shortness does not explain the
    // refusal. The literal is split after \x18 because the f of ftyp is a hex digit.
    EXPECT_FALSE(
        sniff_image_kind(bytes_of(std::string("\0\0\0\x18"
                                              "ftypheic",
                                              12))));
    EXPECT_FALSE(sniff_image_kind(bytes_of("\xFF\xD8")));
    EXPECT_FALSE(sniff_image_kind(bytes_of("just text.jpg")));
}

TEST(Images, DisplayNames) {
    EXPECT_EQ(image_display_name("page 1", 1, "jpg"), "page 1.jpg");
    EXPECT_EQ(image_display_name("..  .", 3, "png"), "Quillora-3.png");
    EXPECT_EQ(image_display_name("a:b*c", 1, "png"), "abc.png");
    EXPECT_EQ(image_display_name(" .作业\x01. ", 2, "webp"), "作业.webp");
    EXPECT_EQ(image_display_name(std::string(70, 'x'), 1, "jpg"), std::string(64, 'x') + ".jpg");
    // The cut is at 64 characters, not bytes: 64 of these take 192 bytes.
    std::string chinese;
    for (int i = 0; i < 70; ++i) chinese += "页";
    std::string kept;
    for (int i = 0; i < 64; ++i) kept += "页";
    EXPECT_EQ(image_display_name(chinese, 1, "png"), kept + ".png");
}

TEST(Paths, StemsAndLocalPaths) {
    // The last extension alone is dropped, and a name whose one dot comes first stays whole. A
    // bare root has no last component to name.
    EXPECT_EQ(file_stem("/a/photo.tar.jpg"), "photo.tar");
    EXPECT_EQ(file_stem("/a/.hidden"), ".hidden");
    EXPECT_EQ(file_stem("/a/.."), "..");
    EXPECT_EQ(file_stem("/a/noext"), "noext");
    EXPECT_EQ(file_stem("/"), std::nullopt);

    EXPECT_EQ(local_path_of("/tmp/x.png"), "/tmp/x.png");
    // A file URL is local with an empty host or localhost; another host is refused. Escapes are
    // decoded: %00 is refused, as a NUL would end the path early in a C call, and so is %2, which
    // lacks its second digit.
    EXPECT_EQ(local_path_of("file:///tmp/a%20b.png"), "/tmp/a b.png");
    EXPECT_EQ(local_path_of("file://localhost/tmp/x.png"), "/tmp/x.png");
    EXPECT_EQ(local_path_of("file://server/share/x.png"), std::nullopt);
    EXPECT_EQ(local_path_of("https://example.com/x.png"), std::nullopt);
    EXPECT_EQ(local_path_of("file:///tmp/%00.png"), std::nullopt);
    EXPECT_EQ(local_path_of("file:///tmp/%2"), std::nullopt);
    EXPECT_EQ(local_path_of("relative/x.png"), std::nullopt);
}

}  // namespace
}  // namespace quillora::core::files
