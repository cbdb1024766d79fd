// The stored record's writer and strict reader, the argument readers and the two rules.
#include "vault/vault_record.h"

#include <gtest/gtest.h>

namespace quillora::vault {
namespace {

// Checks the text layer under the vault, with no app or keyring involved. Records are written and
// read back, then tables of accepted and rejected texts mark out the grammar of the reader and of
// the two argument readers. The token rule is part of reading, while the id rule is a separate
// step for the caller, so several texts with ids that break it are still accepted. This helper
// views the string's bytes in place, so the text has to live until the call returns.
std::optional<Record> read(std::string_view text) {
    return read_vault_record({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

TEST(VaultRecord, WritesCompactJsonInMemberOrderAndReadsItBack) {
    Record r;
    r.token = SecretBuffer::copy_of({reinterpret_cast<const unsigned char*>("a.B-9_z"), 7});
    // Holds a quote, a backslash, the DEL byte, a three-byte and a four-byte character. Of these
    // only the quote and the backslash are escaped in the output, and the rest is copied as raw
    // bytes.
    r.user_id = "u\"1\\\x7f\xe4\xb8\xad\xf0\x9f\x98\x80";
    r.school_id = "s/1\t";  // a tab breaks the id rule but the writer still escapes it
    // The largest unsigned 64-bit value, 2^64 - 1, has 20 digits and must survive without passing
    // through a floating-point number.
    r.saved_at = 18446744073709551615u;
    const SecretBuffer text = write_vault_record(r);
    EXPECT_EQ(text.view(),
              "{\"v\":1,\"token\":\"a.B-9_z\",\"user_id\":\"u\\\"1\\\\\x7f\xe4\xb8\xad\xf0\x9f\x98\x80\","
              "\"school_id\":\"s/1\\t\",\"saved_at\":18446744073709551615}");
    EXPECT_LE(text.size(), text.capacity());
    auto back = read(text.view());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->token.view(), "a.B-9_z");
    EXPECT_EQ(back->user_id, r.user_id);
    EXPECT_EQ(back->school_id, r.school_id);
    EXPECT_EQ(back->saved_at, r.saved_at);

    // Ids made wholly of control characters need the longest escapes and still fit.
    r.user_id = std::string(128, '\x01');
    r.school_id = std::string(128, '\x1f');
    const SecretBuffer worst = write_vault_record(r);
    EXPECT_LE(worst.size(), worst.capacity());
    // The buffer does not grow and refuses what does not fit, so a capacity set too small would
    // show as a missing closing brace.
    EXPECT_EQ(worst.view().back(), '}');
    EXPECT_EQ(read(worst.view())->user_id, r.user_id);
}

TEST(VaultRecord, ReaderAcceptsOnlyOneWellFormedRecord) {
    const std::string ok = R"("token":"t","user_id":"u","school_id":"s","saved_at":5)";
    // The pairs sit on the edges of the grammar. Version 255 fits in eight bits and 256 does not,
    // and 18446744073709551616 is one more than saved_at can hold. Half a surrogate pair is
    // rejected both as an escape and as the raw bytes ED A0 80, and C0 AF is an overlong form of
    // the slash. Members may come in any order, but a repeated, unknown or missing one fails the
    // record.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"{\"v\":1," + ok + "}", true},
        {" \t\r\n{\"v\":1," + ok + "} \n\r\t", true},
        {R"({"saved_at":5,"school_id":"s","user_id":"u","token":"t","v":1})", true},
        {R"([1,"t","u","s",5])", true},
        {R"({"v":2,)" + ok + "}", true},  // the version is checked by the vault, not the reader
        {R"({"v":255,)" + ok + "}", true},
        {R"({"v":1,"token":"\u0074","user_id":"\ud83d\ude00","school_id":"\/","saved_at":0})", true},
        {R"({"v":256,)" + ok + "}", false},
        {R"({"v":-1,)" + ok + "}", false},
        {R"({"v":1.0,)" + ok + "}", false},
        {R"({"v":1e0,)" + ok + "}", false},
        {R"({"v":01,)" + ok + "}", false},
        {R"({"v":"1",)" + ok + "}", false},
        {R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":-5})", false},
        {R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":-0})", false},
        {R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":18446744073709551616})", false},
        {R"({"v":1,"token":"t","user_id":"u","school_id":"s","saved_at":5.5})", false},
        {R"({"v":1,"token":"t","user_id":null,"school_id":"s","saved_at":5})", false},
        {R"({"v":1,"token":"t","user_id":"u","school_id":"s"})", false},
        {"{\"v\":1," + ok + ",\"x\":0}", false},
        {"{\"v\":1,\"v\":1," + ok + "}", false},
        {"{\"v\":1," + ok + ",}", false},
        {"{\"v\":1," + ok + "}x", false},
        {"{\"v\":1," + ok + "}{}", false},
        {R"([1,"t","u","s"])", false},
        {R"([1,"t","u","s",5,6])", false},
        {R"({"v":1,"token":"t+","user_id":"u","school_id":"s","saved_at":5})", false},
        {R"({"v":1,"token":"","user_id":"u","school_id":"s","saved_at":5})", false},
        {R"({"v":1,"token":"t","user_id":"\ud83d","school_id":"s","saved_at":5})", false},
        {R"({"v":1,"token":"t","user_id":"\ude00","school_id":"s","saved_at":5})", false},
        {R"({"v":1,"token":"t","user_id":"\x","school_id":"s","saved_at":5})", false},
        {"{\"v\":1,\"token\":\"t\",\"user_id\":\"\xc3\",\"school_id\":\"s\",\"saved_at\":5}", false},
        {"{\"v\":1,\"token\":\"t\",\"user_id\":\"\xed\xa0\x80\",\"school_id\":\"s\",\"saved_at\":5}", false},
        {"{\"v\":1,\"token\":\"t\",\"user_id\":\"\xc0\xaf\",\"school_id\":\"s\",\"saved_at\":5}", false},
        {"{\"v\":1,\"token\":\"t\",\"user_id\":\"a\nb\",\"school_id\":\"s\",\"saved_at\":5}", false},
        {"{\"v\":1,\"token\":\"t\",\"user_id\":\"u\",\"school_id\":\"s\",\"saved_at\":5", false},
        {"", false},
        {"null", false},
        {"{}", false},
    };
    for (const auto& [text, accepted] : cases) {
        // An empty optional is the reader's one sign of rejection, so the table can compare
        // has_value() and print the text that went wrong.
        EXPECT_EQ(read(text).has_value(), accepted) << text;
    }
}

TEST(VaultRecord, TokenAndIdRules) {
    EXPECT_TRUE(is_valid_token(std::string(8192, 'a')));
    EXPECT_TRUE(is_valid_token("AZaz09-._"));
    // The final entry is a string of length one holding a zero byte. It is built by count because
    // a plain literal would end there and test the empty string again.
    for (std::string bad :
         {std::string(8193, 'a'), std::string(), std::string("a+"), std::string("a/"), std::string("a="),
          std::string("a b"), std::string("\xc3\xa9"), std::string(1, '\0')})
        EXPECT_FALSE(is_valid_token(bad)) << bad;

    std::string cjk128;
    for (int i = 0; i < 128; ++i) cjk128 += "\xe4\xb8\xad";
    // 128 characters of three bytes each make 384 bytes, so the limit is in characters. Adding a
    // single "a" goes one over.
    EXPECT_TRUE(is_valid_id(cjk128));
    EXPECT_TRUE(is_valid_id("\xc2\xa0 x"));  // U+00A0 is past the C1 range
    EXPECT_FALSE(is_valid_id(cjk128 + "a"));
    // The bytes C2 85 and C2 9F encode U+0085 and U+009F, the latter being the last of the C1
    // controls. DEL and the zero byte are refused as well.
    for (std::string bad : {std::string(), std::string("a\nb"), std::string("\xc2\x85"), std::string("\x7f"),
                            std::string("\xc2\x9f"), std::string(1, '\0')})
        EXPECT_FALSE(is_valid_id(bad)) << bad;
}

TEST(VaultArgs, NoArgsAcceptsOnlyNullAndEmptyContainers) {
    // An empty text counts as no arguments, and whitespace around or inside an empty container
    // makes no difference.
    for (const char* ok : {"", "null", "[]", "{}", " { } ", "[\n]"}) EXPECT_TRUE(check_no_args(ok)) << ok;
    // "[[]]" is refused because the outer array has an element, even though that element is empty.
    // "{}{}" fails because text follows the first complete value.
    for (const char* bad : {R"({"a":1})", "[1]", "[[]]", R"("x")", "true", "1", "nul", "{}{}"})
        EXPECT_FALSE(check_no_args(bad)) << bad;
}

TEST(VaultArgs, PutArgsAreExactlyTheThreeMembersOrElements) {
    // A token with "=" is rejected here, but an empty user id passes, because only the token rule
    // is applied while reading.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"token":"t","user_id":"u","school_id":"s"})", true},
        {R"({"school_id":"s","token":"t","user_id":"u"})", true},
        {R"(["t","u","s"])", true},
        {R"({"token":"t","user_id":"","school_id":"s"})", true},  // the id rule comes later
        {R"({"token":"t","user_id":"u","school_id":"s","x":1})", false},
        {R"({"token":"t","token":"t","user_id":"u","school_id":"s"})", false},
        {R"({"token":"t","user_id":"u"})", false},
        {R"(["t","u"])", false},
        {R"(["t","u","s","x"])", false},
        {R"({"token":"t","user_id":7,"school_id":"s"})", false},
        {R"({"token":"t","user_id":null,"school_id":"s"})", false},
        {R"({"token":"t=","user_id":"u","school_id":"s"})", false},
        {R"({"token":7,"user_id":"u","school_id":"s"})", false},
        {R"("t")", false},
        {"null", false},
    };
    for (const auto& [text, accepted] : cases) EXPECT_EQ(read_put_args(text).has_value(), accepted) << text;
    auto args = read_put_args(R"(["tok","\u4e2d","s"])");
    ASSERT_TRUE(args);
    EXPECT_EQ(args->token.view(), "tok");
    EXPECT_EQ(args->user_id, "\xe4\xb8\xad");
}

}  // namespace
}  // namespace quillora::vault
