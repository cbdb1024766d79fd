#include <gtest/gtest.h>

#include "platform/base64.h"

namespace quillora::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesTheStandardVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes(plain)), encoded);
        EXPECT_EQ(base64_decode(encoded), bytes(plain));
    }
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(Base64, RefusesEverythingButTheCanonicalPaddedForm) {
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Z===", "Zg==Zg==", "=Zg=", "Zh==",
                            "Zm9=", "Zm8=Zm9v", "Zm\x80v"}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
    EXPECT_EQ(base64_decoded_size("Zm9vYg=="), 4u);
    EXPECT_FALSE(base64_decoded_size("abc"));
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::vector<std::uint8_t> data;
    for (int n = 0; n < 300; ++n) {
        const auto text = base64_encode(data);
        ASSERT_EQ(text.size(), (data.size() + 2) / 3 * 4);
        ASSERT_EQ(base64_decode(text), data) << n;
        data.push_back(std::uint8_t(n * 131 + 7));
    }
}

}  // namespace
}  // namespace quillora::platform
