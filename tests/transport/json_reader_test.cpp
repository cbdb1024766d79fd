// The strict JSON reader the plugin uses for the transport's payloads.
#include "plugins/system_http/json_reader.h"

#include <gtest/gtest.h>

namespace {

using quillora::Json;
using quillora::plugins::system_http::read_json;

// The second argument of read_json is the nesting limit: 128 open brackets are read and 129 are
// refused. Accepted texts are parsed by nlohmann as well, and both results must agree.
TEST(JsonReader, ReadsWhatNlohmannReadsAndRefusesTheRest) {
    const std::vector<std::string> good = {
        R"({"a":[1,-2,3.5,1e3,true,false,null],"b":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"})",
        " [ ] ",
        "{}",
        "0",
        "-0",
        "18446744073709551615",
        "-9223372036854775808",
        "\"\xC3\xA9\"",
        std::string(128, '[') + std::string(128, ']')};
    for (const auto& text : good) {
        const auto got = read_json(text, 128);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, Json::parse(text)) << text;
        // The type needs its own check because nlohmann compares numbers across kinds, so 1 equals
        // 1.0. A reader that turned 18446744073709551615 into a float would pass the comparison
        // above and fail here.
        EXPECT_EQ(got->type(), Json::parse(text).type()) << text;
    }
    const std::vector<std::string> bad = {"",
                                          " ",
                                          "{} x",
                                          "[1,]",
                                          "{\"a\":1,}",
                                          "01",
                                          "1.",
                                          ".5",
                                          "1e",
                                          "+1",
                                          "\"\\x\"",
                                          "\"\\ud800\"",
                                          "\"\\udc00\"",
                                          "\"a\nb\"",
                                          "\"\xFF\"",
                                          "\"\xC3\"",
                                          "\"unterminated",
                                          "{\"a\" 1}",
                                          "[1 2]",
                                          "tru",
                                          "nul",
                                          std::string(129, '[') + std::string(129, ']'),
                                          "1e999"};
    for (const auto& text : bad) EXPECT_FALSE(read_json(text, 128)) << text;
}

TEST(JsonReader, KeepsLongStringsWhole) {
    // 1,048,576 characters, so a reader that cut long strings at a smaller buffer would fail the
    // comparison.
    const std::string body(1 << 20, 'Q');
    const auto got = read_json("{\"bodyBase64\":\"" + body + "==\"}", 128);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["bodyBase64"].get<std::string>(), body + "==");
}

}  // namespace
