// The arguments reader (simdjson's first stage, nlohmann's rules) against nlohmann's own parser:
// the same texts accepted, the same refused, the same values to the type and the bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/args.h"
#include "shell/call_frame.h"
#include "tests/support/json_identical.h"

namespace quillora::shell {
namespace {

using namespace std::string_literals;
using testing::json_identical;

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string printable(const std::string& text) {
    return ::testing::PrintToString(text.substr(0, 80));
}

// Every way a text is read: in place (padded buffer), copied (no room), checked only, lazily by
// Args, and by the readers before this one (the one-pass parser and Args's own parse).
void expect_like_nlohmann(const std::string& text, bool accepted) {
    SCOPED_TRACE(printable(text));
    const auto reference = reference::parse_json_within_depth(text);
    ASSERT_EQ(reference.has_value(), accepted) << "the table's expectation is wrong";
    EXPECT_EQ(reference::valid_json_within_depth(text), accepted);
    // Args has always read its text with Json::parse after a nesting check, which takes a NUL for
    // the end of the text: "{}\0junk" is {} there, and stays so.
    Json old_args_value = nesting_within(text, kMaxArgsDepth)
                              ? Json::parse(text, nullptr, /*allow_exceptions=*/false)
                              : Json(Json::value_t::discarded);
    if (old_args_value.is_discarded()) old_args_value = Json();

    std::string padded;
    padded.reserve(text.size() + kJsonPadding);
    padded.assign(text);
    const auto in_place = parse_json_within_depth(padded);
    const auto copied = parse_json_within_depth(std::string_view(text));
    EXPECT_EQ(valid_json_within_depth(padded), accepted);
    EXPECT_EQ(valid_json_within_depth(std::string_view(text)), accepted);
    ASSERT_EQ(in_place.has_value(), accepted);
    ASSERT_EQ(copied.has_value(), accepted);
    const Args args(text);
    EXPECT_TRUE(json_identical(args.value(), old_args_value)) << args.value().dump();
    if (!accepted) return;
    EXPECT_TRUE(json_identical(*in_place, *reference)) << in_place->dump() << " vs " << reference->dump();
    EXPECT_TRUE(json_identical(*copied, *reference));
    EXPECT_TRUE(json_identical(args.value(), *reference));

    // With every string of the document's object left in the text: each member alone, then the
    // whole value, are what nlohmann built.
    auto spans = parse_args_value(padded, kMaxArgsDepth, /*in_text_from=*/0);
    ASSERT_TRUE(spans);
    const Args in_text(padded, std::move(*spans));
    if (reference->is_object()) {
        for (const auto& [key, v] : reference->items()) {
            const auto text = in_text.text_member(key);
            EXPECT_EQ(text.has_value(), v.is_string()) << key;
            if (text && v.is_string()) {
                EXPECT_EQ(*text, v.get_ref<const std::string&>()) << key;
            }
            ASSERT_NE(in_text.member(key), nullptr) << key;
            EXPECT_TRUE(json_identical(*in_text.member(key), v)) << key;
        }
    }
    EXPECT_TRUE(json_identical(in_text.value(), *reference)) << in_text.value().dump();
}

TEST(ArgsJson, AcceptsAndRefusesWhatNlohmannDoes) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        // Scalars and containers as documents, spaces around them.
        {"{}", true},
        {" [ ] ", true},
        {"\t\r\n{\"a\" : [1 , 2]}\n", true},
        {"7", true},
        {" 7 ", true},
        {"\"x\"", true},
        {"true", true},
        {"false", true},
        {"null", true},
        {R"({"a":{"b":[1,-2,3.5e300,{"c":null}]},"z":true})", true},
        // Bad JSON.
        {"", false},
        {"   ", false},
        {"{not json", false},
        {"[1,]", false},
        {"[,1]", false},
        {"[1 2]", false},
        {"{\"a\":1,}", false},
        {"{\"a\"}", false},
        {"{\"a\" 1}", false},
        {"{1:2}", false},
        {"{\"a\"::1}", false},
        {"[1:2]", false},
        {"[1,2", false},
        {"[[1,2]", false},
        {"{\"a\":{\"b\":1}", false},
        {"]", false},
        {"tru", false},
        {"[tru]", false},
        {"[truex]", false},
        {"nul", false},
        {"[nulll]", false},
        {"True", false},
        {"'a'", false},
        {"[\"a\"\"b\"]", false},
        {"[\"abc\"x]", false},
        // A string value followed by a colon is no key (the closing brackets balance what a
        // lenient skip of the rest would count).
        {"[\"a\":\"b\"]", false},
        {"[\"a\":\"b\"]]", false},
        {"[\"a\":1]", false},
        {"{\"a\":\"b\":{\"c\":[1,2]},\"d\":null}}", false},
        {"{\"a\":\"b\":\"c\"}}", false},
        {"{\"a\":{\"b\":\"c\":\"d\"}}}", false},
        {"[1:\"b\"]", false},
        {"{\"a\":true:1}", false},
        {"\"unterminated", false},
        {"[\"\\x\"]", false},
        {"[\"\\u12\"]", false},
        {"[\"\\u12G4\"]", false},
        {"{\"\\q\":1}", false},
        {"/* comment */ 1", false},
        {"[1] // comment", false},
        // Trailing garbage.
        {"{} {}", false},
        {"[]]", false},
        {"{}}", false},
        {"[1]x", false},
        {"1 2", false},
        {"\"abc\"x", false},
        {"\"abc\" \"d\"", false},
        {"null null", false},
        {"[] \x01", false},
        // Whitespace JSON does not know.
        {"\f[]", false},
        {"[1,\v2]", false},
        {"[\xC2\xA0]", false},
        // NUL bytes, raw or escaped.
        {"{}\0{\"x\":1}"s, false},
        {"{} \0 ["s, false},
        {"[1,\0 2]"s, false},
        {"tr\0ue"s, false},
        {"7\0"s, false},
        {"\0{}"s, false},
        {"[\0]"s, false},
        {"[1\0]"s, false},
        {"[1,\0]"s, false},
        {"{\"a\0\":1}"s, false},
        {"{\"a\"\0:1}"s, false},
        {"\xEF\xBB\xBF\0"s, false},
        {"\"x\"\0"s, false},
        {"{}    \0"s, false},
        {"[]\0"s + std::string(1000, '['), false},
        {"[\"a\0\"]"s, false},
        {"\0"s, false},
        {"[\"\\u0000\"]", true},
        {"{\"\\u0000\":0}", true},
        // Raw control characters in strings; escaped ones are fine.
        {"[\"a\x01\"]", false},
        {"[\"a\x1f\"]", false},
        {"[\"a\tb\"]", false},
        {"[\"a\nb\"]", false},
        {"{\"a\nb\":1}", false},
        {"[\"\\b\\f\\n\\r\\t\\/\\\\\\\"\"]", true},
        {"[\"\x7f\"]", true},
        // UTF-8: well-formed passes, the rest is refused in strings and out of them.
        {"[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]", true},
        {"{\"\xC3\xA9\":1}", true},
        {"[\"\x80\"]", false},
        {"[\"\xC3\"]", false},
        {"[\"\xC0\xAF\"]", false},
        {"[\"\xE0\x80\xAF\"]", false},
        {"[\"\xED\xA0\x80\"]", false},
        {"[\"\xF4\x90\x80\x80\"]", false},
        {"[\"\xF8\x88\x80\x80\x80\"]", false},
        {"[\"\xFF\"]", false},
        {"{\"\xFF\":1}", false},
        {"[1]\xFF", false},
        {"\xC3\xA9", false},
        // Byte order mark: one at the start is skipped, anything else is refused.
        {"\xEF\xBB\xBF{}", true},
        {"\xEF\xBB\xBF 7", true},
        {"\xEF\xBB\xBF", false},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
        {"\xEF\xBB{}", false},
        {" \xEF\xBB\xBF{}", false},
        {"[\xEF\xBB\xBF]", false},
        {"[\"\xEF\xBB\xBF\"]", true},
        // \u escapes: pairs decode, a surrogate alone is refused.
        {"[\"\\u00e9\\ud83d\\ude00\\uD83D\\uDE00\"]", true},
        {"[\"\\ud800\"]", false},
        {"[\"\\ud800x\"]", false},
        {"[\"\\ud800\\u0041\"]", false},
        {"[\"\\ud800\\ud800\"]", false},
        {"[\"\\udc00\"]", false},
        {"[\"\\udfff\\ud800\"]", false},
        {"[\"\\ud800\\", false},
        {"{\"\\ud800\":1}", false},
        {"{\"\\ud83d\\ude00\":1}", true},
        {"\"\\ud800", false},
        // Duplicate keys: accepted; the last value, at the first one's place.
        {R"({"a":1,"b":2,"a":3})", true},
        {R"({"a":{"x":1},"a":[2],"a":{"y":3}})", true},
        {R"({"a":1,"\u0061":2})", true},
        // Numbers: the grammar.
        {"0", true},
        {"-0", true},
        {"-0.0", true},
        {"0.0", true},
        {"-0e0", true},
        {"1E+2", true},
        {"1e-2", true},
        {"[0,-1,1.5,2e3]", true},
        {"01", false},
        {"[01]", false},
        {"-", false},
        {"[-]", false},
        {"+1", false},
        {".5", false},
        {"1.", false},
        {"1.e5", false},
        {"1e", false},
        {"1e+", false},
        {"[1.5.3]", false},
        {"[1e5e5]", false},
        {"[-01]", false},
        {"[--1]", false},
        {"[0x10]", false},
        {"NaN", false},
        {"[Infinity]", false},
        {"[-Infinity]", false},
        {"[1_000]", false},
        // Numbers: ranges. Integers stay 64-bit while they fit (unsigned without a sign), then
        // become doubles; a double past the finite range is refused, one below it rounds to 0.
        {"9223372036854775807", true},
        {"9223372036854775808", true},
        {"18446744073709551615", true},
        {"18446744073709551616", true},
        {"-9223372036854775808", true},
        {"-9223372036854775809", true},
        {"[123456789012345678901234567890]", true},
        {"[-123456789012345678901234567890]", true},
        {"00018446744073709551616", false},
        {"1e308", true},
        {"1.7976931348623157e308", true},
        {"1.7976931348623159e308", false},
        {"1e309", false},
        {"1e400", false},
        {"[-1e400]", false},
        {"[1" + std::string(400, '0') + "]", false},
        {"[1" + std::string(300, '0') + "]", true},
        {"1e-400", true},
        {"-1e-400", true},
        {"4.9e-324", true},
        {"2.2250738585072011e-308", true},
        {"0." + std::string(5000, '0') + "1", true},
        {"[0.1, 0.2, 0.30000000000000004, 3.141592653589793238462643383279]", true},
        // Depth: arrays and objects open at most kMaxArgsDepth deep; strings do not count.
        {nested(kMaxArgsDepth), true},
        {nested(kMaxArgsDepth + 1), false},
        {std::string(kMaxArgsDepth, '[') + "1" + std::string(kMaxArgsDepth, ']'), true},
        {std::string(100'000, '{'), false},
        {std::string(100'000, '['), false},
        {"[\"" + std::string(1000, '[') + "\"]", true},
    };
    for (const auto& c : cases) expect_like_nlohmann(c.text, c.accepted);
}

TEST(ArgsJson, ObjectsDeepAtTheBoundAndWideOnesBuildTheSameValue) {
    std::string deep;
    for (std::size_t i = 0; i < kMaxArgsDepth; ++i) deep += i % 2 ? "[" : "{\"k\":";
    deep += "0";
    for (std::size_t i = kMaxArgsDepth; i-- > 0;) deep += i % 2 ? "]" : "}";
    expect_like_nlohmann(deep, true);
    expect_like_nlohmann("[" + deep + "]", false);

    std::string wide = "{";
    for (int i = 0; i < 3000; ++i)
        wide += "\"k" + std::to_string(i % 1000) + "\":[" + std::to_string(i) + "],";
    wide += "\"end\":\"" + std::string(100'000, 'x') + "\"}";
    expect_like_nlohmann(wide, true);
}

TEST(ArgsJson, TypesAndValuesWhereNlohmannsEqualityWouldNotTell) {
    const auto read = [](const char* text) { return *parse_json_within_depth(text); };
    EXPECT_TRUE(read("5").is_number_unsigned());
    EXPECT_TRUE(read("-5").is_number_integer());
    EXPECT_TRUE(read("-0").is_number_integer());
    EXPECT_TRUE(std::signbit(read("-0.0").get<double>()));
    EXPECT_TRUE(read("18446744073709551615").is_number_unsigned());
    EXPECT_EQ(read("18446744073709551616").get<double>(), 18446744073709551616.0);
    EXPECT_EQ(read("-9223372036854775809").get<double>(), -9223372036854775808.0);
    EXPECT_EQ(read("1e-400").get<double>(), 0.0);
    const Json dup = read(R"({"a":1,"b":2,"a":{"c":3}})");
    EXPECT_EQ(dup.dump(), R"({"a":{"c":3},"b":2})");
    // Left in the text or not, the last of repeated keys wins, at the first one's place.
    for (const char* text : {R"({"a":"long","b":2,"a":"x\n"})", R"({"a":"x\n","b":2,"a":"long"})",
                             R"({"a":"long","b":2,"a":{"c":3}})", R"({"a":"long","a":"longer"})"}) {
        auto parsed = parse_args_value(text, kMaxArgsDepth, /*in_text_from=*/4);
        ASSERT_TRUE(parsed);
        const Args args(text, std::move(*parsed));
        EXPECT_TRUE(json_identical(*args.member("a"), Json::parse(text)["a"])) << text;
        EXPECT_TRUE(json_identical(args.value(), Json::parse(text))) << text;
    }
    EXPECT_EQ(read("[\"\\ud83d\\ude00\\u0000\"]")[0].get<std::string>(), "\xF0\x9F\x98\x80\0"s);
}

// The text of a save is a few members and one very long string without escapes: read in place,
// and the string is never copied on its way to the command.
TEST(ArgsJson, ALongStringIsReadWhole) {
    std::string base64(8 << 20, 'A');
    for (std::size_t i = 0; i < base64.size(); i += 77) base64[i] = "+/9z"[i % 4];
    std::string text = Json{{"operationId", "x"}, {"contentBase64", base64}}.dump();
    reserve_json_padding(text);
    const auto value = parse_json_within_depth(text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["contentBase64"].get_ref<const std::string&>(), base64);

    auto parsed = parse_args_value(text);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->in_text.size(), 1u);
    const char* const buffer = text.data();
    const Args args(std::move(text), std::move(*parsed));
    ASSERT_EQ(args.raw().data(), buffer);
    EXPECT_EQ(*args.text_member("operationId"), "x");
    const auto content = args.text_member("contentBase64");
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, base64);
    EXPECT_TRUE(content->data() > buffer && content->data() < buffer + args.raw().size())
        << "a view of the text";
    EXPECT_TRUE(json_identical(args.value(), *value));
    text = args.raw();
    // One escape at its very end, and one raw control character there, both seen.
    text.insert(text.size() - 2, "\\n");
    EXPECT_EQ((*parse_json_within_depth(text))["contentBase64"].get_ref<const std::string&>(), base64 + "\n");
    text.insert(text.size() - 2, "\x01");
    EXPECT_FALSE(parse_json_within_depth(text));
}

TEST(ArgsJson, PaddingIsMadeByMovingTheTextOnce) {
    std::string text = "{\"a\":1}";
    text.shrink_to_fit();
    reserve_json_padding(text);
    EXPECT_EQ(text, "{\"a\":1}");
    EXPECT_GE(text.capacity(), text.size() + kJsonPadding);
    const char* before = text.data();
    reserve_json_padding(text);
    EXPECT_EQ(text.data(), before) << "already padded: left where it is";

    const auto frame = parse_call_frame("k\n\"native_x\"\n{\"a\":1}");
    ASSERT_TRUE(frame);
    EXPECT_GE(frame->args.capacity(), frame->args.size() + kJsonPadding);
}

}  // namespace
}  // namespace quillora::shell
