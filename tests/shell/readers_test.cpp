#include <gtest/gtest.h>

#include "shell/readers.h"

namespace quillora::shell {
namespace {

InvokeMessage message(std::string command, std::string args) {
    InvokeMessage m;
    m.command = std::move(command);
    m.args = Args(std::move(args));
    return m;
}

TEST(TextReader, MissingAndMistypedMembersGiveTheShellsArgumentError) {
    struct Case {
        const char* args;
        const char* expected;
    } cases[] = {
        {R"({})", "invalid args `operationId` for command `native_begin_file_operation`: command "
                  "native_begin_file_operation missing required key operationId"},
        // Arguments that are not an object count as missing keys.
        {R"([1,2])", "invalid args `operationId` for command `native_begin_file_operation`: command "
                     "native_begin_file_operation missing required key operationId"},
        {R"("text")", "invalid args `operationId` for command `native_begin_file_operation`: command "
                      "native_begin_file_operation missing required key operationId"},
        {"", "invalid args `operationId` for command `native_begin_file_operation`: command "
             "native_begin_file_operation missing required key operationId"},
        {R"({"operationId":1})", "invalid args `operationId` for command `native_begin_file_operation`: "
                                 "invalid type: integer `1`, expected a string"},
        {R"({"operationId":null})", "invalid args `operationId` for command `native_begin_file_operation`: "
                                    "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = read_text(message("native_begin_file_operation", c.args), "operationId");
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error(), Json(c.expected)) << c.args;
    }
}

TEST(TextReader, ReadsTheTextAndIgnoresOtherMembers) {
    auto r = read_text(message("cmd", R"({"a":"x","b":2,"operationId":"é\u0000z"})"), "operationId");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, std::string("é\0z", 4));
}

TEST(OtherReaders, TypesAreChecked) {
    const auto m = message("cmd", R"({"flag":true,"n":7,"neg":-1,"ch":"__CHANNEL__:12","bad":"__CHANNEL__:x"})");
    EXPECT_EQ(read_bool(m, "flag").value(), true);
    EXPECT_FALSE(read_bool(m, "n"));
    EXPECT_EQ(read_u64(m, "n").value(), 7u);
    EXPECT_FALSE(read_u64(m, "neg"));
    EXPECT_EQ(read_value(m, "n").value(), Json(7));
    EXPECT_FALSE(read_value(m, "none"));
    EXPECT_FALSE(read_channel(m, "bad"));
}

TEST(WindowReader, FailsWithoutAWindow) {
    EXPECT_FALSE(read_window(message("cmd", "{}")));
}

}  // namespace
}  // namespace quillora::shell
