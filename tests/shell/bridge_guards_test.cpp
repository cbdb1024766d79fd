// What the page bridge holds before any command sees a call: its framing, the nesting bound of
// the arguments, and the store of byte answers waiting for their fetch.
#include <gtest/gtest.h>

#include <string>

#include "shell/byte_answers.h"
#include "shell/call_frame.h"

namespace quillora::shell {
namespace {

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(CallFrame, NameIsALiteralSoNoCharacterOfItMovesABoundary) {
    using namespace std::string_literals;
    const struct {
        std::string message;
        std::optional<CallFrame> frame;
    } cases[] = {
        {"k\n\"native_x\"\n{}", CallFrame{"k", "native_x", "{}"}},
        // Line breaks, NUL and the separators themselves stay inside the name.
        {"k\n\"native_x\\n\"\n{}", CallFrame{"k", "native_x\n", "{}"}},
        {"k\n\"native_x\\r\"\n{}", CallFrame{"k", "native_x\r", "{}"}},
        {"k\n\"native_x\\u0000\"\n{}", CallFrame{"k", "native_x\0"s, "{}"}},
        {"k\n\"plugin:path|basename\\n{\\\"path\\\":\\\"/x\\\"}\"\n{}",
         CallFrame{"k", "plugin:path|basename\n{\"path\":\"/x\"}", "{}"}},
        // The arguments run to the message's end, NUL and line breaks included.
        {"k\n\"a\"\n{}\0junk\nmore"s, CallFrame{"k", "a", "{}\0junk\nmore"s}},
        {"k\n\"\"\n", CallFrame{"k", "", ""}},
        // Pairs decode; an unpaired surrogate, high or low, becomes U+FFFD.
        {"k\n\"\\ud83d\\ude00\"\n{}", CallFrame{"k", "\xF0\x9F\x98\x80", "{}"}},
        {"k\n\"x\\ud800\"\n{}", CallFrame{"k", "x\xEF\xBF\xBD", "{}"}},
        {"k\n\"\\udc00x\"\n{}", CallFrame{"k", "\xEF\xBF\xBDx", "{}"}},
        {"k\n\"\\ud800\\u0041\"\n{}", CallFrame{"k",
                                                "\xEF\xBF\xBD"
                                                "A",
                                                "{}"}},
        // The old shape, and other shapes that are no frame.
        {"k\nnative_x\n{}", std::nullopt},
        {"k\n\"native_x\"{}", std::nullopt},
        {"k\n\"native_x\n\"\n{}", std::nullopt},
        {"k\n\"native_x", std::nullopt},
        {"k\n\"\\x\"\n{}", std::nullopt},
        {"k\n\"\\u12\"\n{}", std::nullopt},
        {"no line break", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = parse_call_frame(c.message);
        ASSERT_EQ(got.has_value(), c.frame.has_value()) << testing::PrintToString(c.message);
        if (!got) continue;
        EXPECT_EQ(got->key, c.frame->key);
        EXPECT_EQ(got->command, c.frame->command) << testing::PrintToString(c.message);
        EXPECT_EQ(got->args, c.frame->args) << testing::PrintToString(c.message);
    }
    const std::string long_name(64 << 10, 'n');
    EXPECT_EQ(parse_call_frame("k\n\"" + long_name + "\"\n{}")->command, long_name);
}

TEST(ArgsDepth, BoundHoldsAtItsEdgesAndFarBeyond) {
    EXPECT_TRUE(valid_json_within_depth(nested(kMaxArgsDepth - 1)));
    EXPECT_TRUE(valid_json_within_depth(nested(kMaxArgsDepth)));
    EXPECT_FALSE(valid_json_within_depth(nested(kMaxArgsDepth + 1)));
    EXPECT_FALSE(valid_json_within_depth(nested(100'000)));
    EXPECT_FALSE(valid_json_within_depth(std::string(100'000, '{')));
    // Depth counts open values, not brackets seen: siblings do not add up, strings do not count.
    std::string wide = "[";
    for (int i = 0; i < 2000; ++i) wide += nested(10) + ",";
    wide += "\"" + std::string(1000, '[') + "\"]";
    EXPECT_TRUE(valid_json_within_depth(wide));
    EXPECT_TRUE(valid_json_within_depth(R"({"a":{"b":[1,2,{"c":null}]}})", 4));
    EXPECT_FALSE(valid_json_within_depth(R"({"a":{"b":[1,2,{"c":null}]}})", 3));
    for (const char* bad : {"{not json", "[1,]", "{} {}", "\"\\ud800", ""})
        EXPECT_FALSE(valid_json_within_depth(bad)) << bad;
    using namespace std::string_literals;
    EXPECT_FALSE(valid_json_within_depth("{}\0{\"x\":1}"s)) << "a NUL does not end the text";
    EXPECT_FALSE(valid_json_within_depth("[\"a\0\"]"s));

    EXPECT_TRUE(nesting_within(nested(513), 513));
    EXPECT_FALSE(nesting_within(nested(514), 513));
    EXPECT_FALSE(nesting_within(std::string(100'000, '['), 513));
    EXPECT_TRUE(nesting_within("{\"x\":\"[[[[\\\"[[[[\"}", 1));
}

// The one-pass parse for app commands accepts exactly what the check accepts, and builds the value
// Json::parse builds.
TEST(ArgsDepth, ParseWithinDepthAgreesWithTheCheckAndTheParser) {
    using namespace std::string_literals;
    const std::string texts[] = {
        nested(kMaxArgsDepth),
        nested(kMaxArgsDepth + 1),
        std::string(100'000, '{'),
        R"({"a":{"b":[1,-2,3.5e300,18446744073709551616,{"c":null}]},"z":true,"a":"x"})",
        R"(["\u00e9\ud83d\ude00",{"k":"\u0000"},[],{}])",
        "{not json",
        "[1,]",
        "{} {}",
        "\"\\ud800",
        "",
        " 7 ",
        "{}\0{\"x\":1}"s};
    for (const auto& text : texts) {
        const auto parsed = parse_json_within_depth(text);
        ASSERT_EQ(parsed.has_value(), valid_json_within_depth(text)) << text.substr(0, 80);
        if (parsed) {
            EXPECT_EQ(parsed->dump(), Json::parse(text).dump()) << text.substr(0, 80);
        }
    }
}

std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint8_t fill) {
    return std::vector<std::uint8_t>(size, fill);
}

TEST(ByteAnswers, WaitInArrivalOrderAndTheOldestGiveWayFirst) {
    ByteAnswers store(20, 1000);
    std::vector<std::string> tokens;
    for (int i = 0; i < 25; ++i) tokens.push_back(store.add("main", bytes_of(10, std::uint8_t(i))));
    EXPECT_EQ(store.size(), 20u);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(store.take(tokens[i], "main")) << i;
    for (int i = 5; i < 25; ++i) {
        const auto got = store.take(tokens[i], "main");
        ASSERT_TRUE(got) << i;
        EXPECT_EQ(*got, bytes_of(10, std::uint8_t(i)));
    }
    EXPECT_EQ(store.size(), 0u);

    // By bytes: three of 400 do not fit in 1000, so the first gives way; the newest always stays.
    const auto a = store.add("main", bytes_of(400, 1));
    const auto b = store.add("main", bytes_of(400, 2));
    const auto c = store.add("main", bytes_of(400, 3));
    EXPECT_FALSE(store.take(a, "main"));
    EXPECT_TRUE(store.take(b, "main"));
    const auto big = store.add("main", bytes_of(5000, 4));
    EXPECT_FALSE(store.take(c, "main"));
    EXPECT_EQ(store.take(big, "main")->size(), 5000u);
}

TEST(ByteAnswers, OneFetchOnlyByTheCallingWebView) {
    ByteAnswers store;
    const auto t = store.add("main", bytes_of(3, 7));
    ASSERT_EQ(t.size(), 32u);
    EXPECT_FALSE(store.take(t, "other"));
    EXPECT_FALSE(store.take(t.substr(0, 31), "main"));
    EXPECT_TRUE(store.take(t, "main"));
    EXPECT_FALSE(store.take(t, "main"));
    EXPECT_NE(store.add("main", {}), store.add("main", {}));
    // Enough for twenty picked images at once.
    EXPECT_GE(ByteAnswers::kMaxAnswers, 20u);
}

}  // namespace
}  // namespace quillora::shell
