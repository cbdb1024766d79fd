#include "platform/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace quillora::platform {
namespace {

// Goes through a string view, so a literal's closing zero byte is not part of the data.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, EncodesTheStandardVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes(plain)), encoded);
        EXPECT_EQ(base64_decode(encoded), bytes(plain));
    }
    // The bits split into 62, 63 and 60, which covers the two symbols that the vectors above never
    // produce.
    EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

// Besides bad symbols and misplaced padding, this covers unused bits that are not zero: "Zh=="
// would give the same byte as "Zg==", so it is refused.
TEST(Base64, RefusesEverythingButTheCanonicalPaddedForm) {
    for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v",
                            "Z===", "Zg==Zg==", "=Zg=", "Zh==", "Zm9=", "Zm8=Zm9v", "Zm\x80v"}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
    // Two groups of three bytes less two padding signs leave four.
    EXPECT_EQ(base64_decoded_size("Zm9vYg=="), 4u);
    EXPECT_FALSE(base64_decoded_size("abc"));
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
    std::vector<std::uint8_t> data;
    for (int n = 0; n < 300; ++n) {
        const auto text = base64_encode(data);
        ASSERT_EQ(text.size(), (data.size() + 2) / 3 * 4);
        ASSERT_EQ(base64_decode(text), data) << n;
        // Adds one byte per round, so every remainder by three recurs. The odd factor makes the
        // values run through all 256 before repeating.
        data.push_back(std::uint8_t(n * 131 + 7));
    }
}

// Long texts take the vector path: every byte value at every place of a 32-symbol step (and in the
// scalar tail) is refused unless it is in the alphabet, and a good one decodes to what was encoded.
TEST(Base64, LongTextsCheckEverySymbolInEveryPlace) {
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 167 + 3);
    const std::string text = base64_encode(data);
    ASSERT_EQ(base64_decode(text), data);
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t places[] = {0, 1, 5, 17, 31, 32, 63, 64, 95, 200, 350, text.size() - 5};
    for (const std::size_t place : places) {
        for (int c = 0; c < 256; ++c) {
            std::string changed = text;
            changed[place] = char(c);
            const bool in_alphabet = kAlphabet.find(char(c)) != std::string_view::npos;
            const auto decoded = base64_decode(changed);
            ASSERT_EQ(decoded.has_value(), in_alphabet) << place << " " << c;
            if (in_alphabet) {
                // The 300 bytes encode without padding, so no bits are spare and each accepted
                // change must survive the round trip.
                ASSERT_EQ(base64_encode(*decoded), changed) << place << " " << c;
            }
        }
    }
}

// The vector encoder against the scalar one: every length to 70 (the steps of 24 bytes, the 4 bytes
// the last load reads ahead, each tail) and random buffers up to a few KiB, every byte value, with
// guard bytes after the text that neither may touch.
TEST(Base64, VectorEncoderWritesWhatTheScalarOneWrites) {
    std::mt19937 random(20270103);
    std::vector<std::vector<std::uint8_t>> inputs;
    for (std::size_t n = 0; n <= 70; ++n) {
        std::vector<std::uint8_t> data(n);
        for (auto& b : data) b = std::uint8_t(random());
        inputs.push_back(std::move(data));
    }
    std::vector<std::uint8_t> every(256 * 3);
    for (std::size_t i = 0; i < every.size(); ++i) every[i] = std::uint8_t(i % 3 == 0 ? i / 3 : 255 - i / 3);
    inputs.push_back(every);
    for (int k = 0; k < 200; ++k) {
        std::vector<std::uint8_t> data(random() % 5000);
        for (auto& b : data) b = std::uint8_t(random());
        inputs.push_back(std::move(data));
    }
    constexpr std::size_t kGuard = 40;
    for (const auto& data : inputs) {
        const std::size_t size = base64_encoded_size(data.size());
        std::string scalar(size + kGuard, '#');
        base64_encode_into_scalar(data, scalar.data());
        std::string vector(size + kGuard, '#');
        if (!base64_encode_into_avx2(data, vector.data())) GTEST_SKIP() << "no AVX2 here";
        ASSERT_EQ(vector, scalar) << data.size();
        ASSERT_EQ(scalar.substr(size), std::string(kGuard, '#')) << data.size();
        ASSERT_EQ(base64_encode(data), scalar.substr(0, size)) << data.size();
        ASSERT_EQ(base64_decode(scalar.substr(0, size)), data) << data.size();
    }
}

}  // namespace
}  // namespace quillora::platform
