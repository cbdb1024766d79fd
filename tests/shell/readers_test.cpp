/*
 * Checks how the typed readers take one named member out of a call's JSON arguments, and what they
 * return when it is missing, has the wrong type or sits in arguments nested too deeply. Each
 * message is built straight from a command name and raw argument text, with no backend behind it.
 * Args does the parsing, and a reader then gives either the value or an error that is itself a
 * Json value.
 */
#include "shell/readers.h"

#include <gtest/gtest.h>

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
        {R"({})",
         "invalid args `operationId` for command `native_begin_file_operation`: command "
         "native_begin_file_operation missing required key operationId"},
        // Arguments that are not an object count as missing keys.
        {R"([1,2])",
         "invalid args `operationId` for command `native_begin_file_operation`: command "
         "native_begin_file_operation missing required key operationId"},
        {R"("text")",
         "invalid args `operationId` for command `native_begin_file_operation`: command "
         "native_begin_file_operation missing required key operationId"},
        {"",
         "invalid args `operationId` for command `native_begin_file_operation`: command "
         "native_begin_file_operation missing required key operationId"},
        {R"({"operationId":1})",
         "invalid args `operationId` for command `native_begin_file_operation`: "
         "invalid type: integer `1`, expected a string"},
        {R"({"operationId":null})",
         "invalid args `operationId` for command `native_begin_file_operation`: "
         "invalid type: null, expected a string"},
    };
    // A null member counts as present with the wrong type, so its error differs from that of an
    // absent key. Empty text, an array and a bare string all end up as a missing key.
    for (const auto& c : cases) {
        auto r = read_text(message("native_begin_file_operation", c.args), "operationId");
        ASSERT_FALSE(r) << c.args;
        EXPECT_EQ(r.error(), Json(c.expected)) << c.args;
    }
}

TEST(TextReader, ReadsTheTextAndIgnoresOtherMembers) {
    auto r = read_text(message("cmd", R"({"a":"x","b":2,"operationId":"é\u0000z"})"), "operationId");
    ASSERT_TRUE(r);
    // The length is given because the text holds a NUL, where a plain C string would stop: two
    // bytes for é, one for the NUL and one for z make 4.
    EXPECT_EQ(*r, std::string("é\0z", 4));
}

TEST(OtherReaders, TypesAreChecked) {
    const auto m =
        message("cmd", R"({"flag":true,"n":7,"neg":-1,"ch":"__CHANNEL__:12","bad":"__CHANNEL__:x"})");
    EXPECT_EQ(read_bool(m, "flag").value(), true);
    EXPECT_FALSE(read_bool(m, "n"));
    EXPECT_EQ(read_u64(m, "n").value(), 7u);
    EXPECT_FALSE(read_u64(m, "neg"));
    EXPECT_EQ(read_value(m, "n").value(), Json(7));
    EXPECT_FALSE(read_value(m, "none"));
    // The channel prefix alone is not enough, since the part after it must be a number and x is
    // not.
    EXPECT_FALSE(read_channel(m, "bad"));
}

TEST(WindowReader, FailsWithoutAWindow) {
    // message() sets only the command and the arguments, so there is no window to hand out.
    EXPECT_FALSE(read_window(message("cmd", "{}")));
}

std::string nested(std::size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// A member after a deeply nested one used to overflow the stack while the arguments were parsed
// (the object's storage grows by copying its earlier members), and reading such a member copied it.
TEST(ArgumentNesting, ArgumentsNestedBeyondTheBoundAreNotBuilt) {
    const std::string deep = R"({"payload":)" + nested(1'000'000) + R"(,"operationId":"x"})";
    const auto m = message("native_begin_file_operation", deep);
    // The bound applies to the arguments as a whole: once one member exceeds it the entire value
    // is null, so even the shallow operationId after it is reported as missing.
    EXPECT_TRUE(m.args.value().is_null());
    EXPECT_FALSE(read_value(m, "payload"));
    EXPECT_EQ(read_text(m, "operationId").error(),
              Json("invalid args `operationId` for command `native_begin_file_operation`: command "
                   "native_begin_file_operation missing required key operationId"));

    // Brackets inside strings do not count, and a value at the bound is read.
    const auto at_bound =
        message("cmd", R"({"s":"[[[[{{{{\"[","v":)" + nested(Args::kMaxArgsDepth - 1) + "}");
    // The object is itself one level, so kMaxArgsDepth - 1 arrays inside it land exactly on the
    // bound. With kMaxArgsDepth arrays, as in the last check, the total is one over and v cannot
    // be read.
    EXPECT_EQ(read_text(at_bound, "s").value(), "[[[[{{{{\"[");
    EXPECT_TRUE(read_value(at_bound, "v"));
    EXPECT_FALSE(read_value(message("cmd", R"({"v":)" + nested(Args::kMaxArgsDepth) + "}"), "v"));
}

}  // namespace
}  // namespace quillora::shell
