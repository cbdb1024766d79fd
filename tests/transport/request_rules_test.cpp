// The plugin's request validation and the transport's own request rules, side by side where the
// two layers answer differently.
#include <gtest/gtest.h>

#include "plugins/system_http/validation.h"
#include "transport/http_request.h"

namespace {

using quillora::plugins::system_http::is_valid_request_id;
using quillora::plugins::system_http::Request;
using quillora::plugins::system_http::validate_request;
using quillora::transport::HTTPRequest;
using quillora::transport::make_url_request;

const std::string kOrigin = QUILLORA_API_ORIGIN;
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// One row of the table below: a URL and the answer expected from each layer, so a rule that
// differs between them shows as two unequal flags.
struct UrlCase {
    std::string url;  // appended to the origin unless it starts with a scheme
    bool plugin;      // validate_request passes (role "school")
    bool transport;   // make_url_request passes
};

std::string full(const std::string& url) {
    return url.find("://") != std::string::npos ? url : kOrigin + url;
}

// The defaults form a request that passes, so a test changes only the argument it is about and a
// refusal can be put down to that one.
bool plugin_passes(const std::string& url, const std::string& role = "school",
                   const std::string& method = "GET", std::uint64_t timeout = 1000, std::uint64_t max = 15000,
                   const std::string& id = kId) {
    // validate_request returns something only when it refuses, hence the negation: an empty result
    // means the request passed.
    return !validate_request(Request{id, full(url), method, {}, std::nullopt, timeout}, role, max);
}

// The reverse of the plugin's convention: here a value means success, the built request. The
// time-out of 1000 is under the maximum of 15000, so only the URL can decide.
bool transport_passes(const std::string& url) {
    return make_url_request(HTTPRequest{kId, full(url), "GET", {}, std::nullopt, 1000}, 15000).has_value();
}

class UrlRules : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlRules, EachLayerAnswersAsItsRulesSay) {
    // Both checks are non-fatal, so a failing row reports the answers of both layers together.
    const auto& c = GetParam();
    EXPECT_EQ(plugin_passes(c.url), c.plugin) << "plugin: " << c.url;
    EXPECT_EQ(transport_passes(c.url), c.transport) << "transport: " << c.url;
}

const std::string kHost = QUILLORA_API_HOST;

// Some rows make sense only as pairs. "%41" and "%20" pass, but an escaped slash, backslash,
// percent sign or a dot inside a name ("a%2Eb") is refused by both layers. Query names are
// compared without regard to case and after decoding, so "ACCESS_TOKEN" and "%74oken" are refused.
// Only whole names count, never values: "a=token" and "tokens=1" pass.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlRules,
    ::testing::Values(
        UrlCase{"/api/lessons/x", true, true}, UrlCase{"/api/x?a=1&b=//c", true, true},
        UrlCase{"/api/a%41b", true, true}, UrlCase{"/api/a%20b", true, true},
        // The two layers differ: the parser drops the default port, lower-cases the host and resolves
        // dot segments; the transport insists on the literal prefix and refuses dot segments.
        UrlCase{"https://" + kHost + ":443/api/x", true, false},
        UrlCase{"https://" +
                    [] {
                        std::string h = QUILLORA_API_HOST;
                        // Only the host is upper-cased. The path must stay as it is, because
                        // "/API/x" is refused by both layers and would hide what this row tests.
                        for (auto& c : h) c = static_cast<char>(std::toupper(c));
                        return h;
                    }() +
                    "/api/x",
                true, false},
        UrlCase{"HTTPS://" + kHost + "/api/x", true, false}, UrlCase{"/api/%2e/x", true, false},
        UrlCase{"/api/./x", true, false}, UrlCase{"/api/a/../b", true, false},
        // Both refuse.
        UrlCase{"/api/../x", false, false}, UrlCase{"/api/%2e%2e/x", false, false},
        UrlCase{"/api/%2E%2E/x", false, false}, UrlCase{"/api/a%2Fb", false, false},
        UrlCase{"/api/a%2fb", false, false}, UrlCase{"/api/%5C", false, false},
        UrlCase{"/api/100%25", false, false}, UrlCase{"/api/a%2Eb", false, false},
        UrlCase{"/api//x", false, false}, UrlCase{"/api", false, false}, UrlCase{"/", false, false},
        UrlCase{"", false, false}, UrlCase{"/API/x", false, false}, UrlCase{"/api/x#", false, false},
        UrlCase{"/api/x#f", false, false}, UrlCase{"https://u@" + kHost + "/api/x", false, false},
        UrlCase{"https://:p@" + kHost + "/api/x", false, false},
        UrlCase{"https://" + kHost + ":8443/api/x", false, false},
        UrlCase{"http://" + kHost + "/api/x", false, false},
        UrlCase{"https://other.example/api/x", false, false}, UrlCase{"/api/x?Token=1", false, false},
        UrlCase{"/api/x?ACCESS_TOKEN=1", false, false}, UrlCase{"/api/x?%74oken=1", false, false},
        UrlCase{"/api/x?a=1&password", false, false}, UrlCase{"/api/x?authorization=", false, false},
        UrlCase{"/api/x?a=token", true, true}, UrlCase{"/api/x?tokens=1&token_hint=2", true, true},
        UrlCase{"/api/a b", false, false}, UrlCase{"/api/x?a=b c", false, false},
        UrlCase{"/api/a\\b", false, false}, UrlCase{"/api/x\t", false, false},
        UrlCase{"/api/x\n", false, false},
        // The plugin limits uploads to two roles; the transport knows no role.
        UrlCase{"/uploads/a.png", false, true}));

TEST(ValidateRequest, UserinfoWithAnEmptyNameAndNoPasswordPasses) {
    // Unlike the "u@" and ":p@" rows of the table, nothing stands before the "@" here, and the
    // plugin accepts it.
    EXPECT_TRUE(plugin_passes("https://@" + kHost + "/api/x"));
}

TEST(ValidateRequest, RolesMethodsTimeoutsAndIds) {
    // All four roles may reach /api/, but only teacher and student may reach /uploads/. A role
    // outside the four is refused even for /api/.
    for (auto role : {"teacher", "student", "parent", "school"}) EXPECT_TRUE(plugin_passes("/api/x", role));
    EXPECT_TRUE(plugin_passes("/uploads/a.png", "teacher"));
    EXPECT_TRUE(plugin_passes("/uploads/a.png", "student"));
    EXPECT_FALSE(plugin_passes("/uploads/a.png", "parent"));
    EXPECT_FALSE(plugin_passes("/api/x", "admin"));

    EXPECT_TRUE(plugin_passes("/api/x", "school", "HEAD"));
    // Method names are matched with their case, so "head" fails although "HEAD" passes.
    for (auto m : {"head", "Get", "TRACE", "CONNECT"}) EXPECT_FALSE(plugin_passes("/api/x", "school", m));

    // The valid range runs from 1 to the maximum, both included: 15000 passes under a limit of
    // 15000 and 15001 doesn't. The second pair shows that the limit comes from the argument and
    // isn't fixed.
    EXPECT_FALSE(plugin_passes("/api/x", "school", "GET", 0));
    EXPECT_TRUE(plugin_passes("/api/x", "school", "GET", 15000, 15000));
    EXPECT_FALSE(plugin_passes("/api/x", "school", "GET", 15001, 15000));
    EXPECT_TRUE(plugin_passes("/api/x", "school", "GET", 90000, 90000));
    EXPECT_FALSE(plugin_passes("/api/x", "school", "GET", 90001, 90000));

    // Upper-case digits are fine, but the nil id, missing hyphens and braces are not.
    EXPECT_TRUE(is_valid_request_id("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_FALSE(is_valid_request_id("00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(is_valid_request_id("0f8fad5bd9cb469fa16570867728950e"));
    EXPECT_FALSE(is_valid_request_id("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    // The first hyphen is one place late (nine digits, then three). The length is still 36, so
    // checking length and characters alone would let it through.
    EXPECT_FALSE(is_valid_request_id("0f8fad5bd-9cb-469f-a165-70867728950e"));
    EXPECT_FALSE(plugin_passes("/api/x", "school", "GET", 1000, 15000, "not-an-id"));
}

// Builds on a fixed valid URL, so only headers, body, method, time-out and id can cause a refusal.
// The body is Base64, and no body (nullopt) differs from an empty one ("").
std::optional<quillora::platform::url_loading::Request> build(std::vector<std::vector<std::string>> headers,
                                                              std::optional<std::string> body = std::nullopt,
                                                              std::string method = "GET",
                                                              std::uint64_t timeout = 1000,
                                                              std::uint64_t max = 15000,
                                                              std::string id = kId) {
    return make_url_request(
        HTTPRequest{id, kOrigin + "/api/x", method, std::move(headers), std::move(body), timeout}, max);
}

TEST(MakeUrlRequest, TimeoutsIdsAndMethods) {
    EXPECT_FALSE(build({}, std::nullopt, "GET", 0));
    EXPECT_TRUE(build({}, std::nullopt, "GET", 15000, 15000));
    EXPECT_FALSE(build({}, std::nullopt, "GET", 15001, 15000));
    EXPECT_TRUE(build({}, std::nullopt, "GET", 90000, 90000));
    EXPECT_FALSE(build({}, std::nullopt, "GET", 90001, 90000));
    // The transport takes the nil id that the plugin refuses; it still insists on the hyphens, as
    // the next line shows.
    EXPECT_TRUE(build({}, std::nullopt, "GET", 1000, 15000, "00000000-0000-0000-0000-000000000000"));
    EXPECT_FALSE(build({}, std::nullopt, "GET", 1000, 15000, "0f8fad5bd9cb469fa16570867728950e"));
    EXPECT_FALSE(build({}, std::nullopt, "get"));
    EXPECT_TRUE(build({}, std::nullopt, "OPTIONS"));
    // Bypasses build() because that always adds a path, and the bare origin is the case wanted
    // here.
    EXPECT_FALSE(make_url_request(HTTPRequest{kId, kOrigin, "GET", {}, std::nullopt, 1000}, 15000));
}

TEST(MakeUrlRequest, HeaderRules) {
    // A header must be exactly a name and a value: one string or three are refused, and so is an
    // empty name.
    EXPECT_FALSE(build({{"X-A"}}));
    EXPECT_FALSE(build({{"X-A", "1", "2"}}));
    EXPECT_FALSE(build({{"", "1"}}));
    for (auto name : {"X A", "X:A", "Xé", "X/A", "X\"A"}) EXPECT_FALSE(build({{name, "1"}})) << name;
    EXPECT_FALSE(build({{"X-A", "a\nb"}}));
    EXPECT_FALSE(build({{"X-A", "a\rb"}}));
    // The explicit length of 3 keeps the zero byte and the "b"; built from the literal alone, the
    // string would end after "a" and pass.
    EXPECT_FALSE(build({{"X-A", std::string("a\0b", 3)}}));
    EXPECT_TRUE(build({{"X-A", "a\tb"}}));
    // These names are refused in any case, as "cookie2" and "HOST" show.
    for (auto name : {"Cookie", "cookie2", "HOST", "Referer", "Proxy-Authorization"})
        EXPECT_FALSE(build({{name, "1"}})) << name;
    EXPECT_TRUE(build({{"Authorization", "Bearer x"}, {"!#$%&'*+-.^_`|~09az", "v"}}));

    // Names that differ only in case are one header and the later value wins: "1" is replaced by
    // "2". The count below covers both spellings, so it would catch a leftover entry.
    const auto merged = build({{"X-A", "1"}, {"x-a", "2"}});
    ASSERT_TRUE(merged);
    ASSERT_NE(merged->header("X-A"), nullptr);
    EXPECT_EQ(*merged->header("X-A"), "2");
    EXPECT_EQ(std::count_if(merged->headers.begin(), merged->headers.end(),
                            [](const auto& h) { return h.first == "X-A" || h.first == "x-a"; }),
              1);
    // Added by the transport when the caller names no encoding. A value from the caller is kept,
    // even under a lower-case name, as the next block shows.
    ASSERT_NE(merged->header("Accept-Encoding"), nullptr);
    EXPECT_EQ(*merged->header("Accept-Encoding"), "identity");
    const auto own = build({{"accept-encoding", "gzip"}});
    ASSERT_TRUE(own);
    EXPECT_EQ(*own->header("Accept-Encoding"), "gzip");
}

TEST(MakeUrlRequest, BodyRules) {
    EXPECT_TRUE(build({}, std::nullopt, "GET"));
    // An empty string is still a body, so GET refuses it. PUT further down accepts it and keeps a
    // body that is present but has no bytes.
    EXPECT_FALSE(build({}, "", "GET"));
    EXPECT_FALSE(build({}, "aGk=", "HEAD"));
    // Decoding is strict: a trailing newline or missing padding refuses the whole request.
    EXPECT_FALSE(build({}, "aGk=\n", "POST"));
    EXPECT_FALSE(build({}, "aGk", "POST"));
    const auto post = build({}, "aGk=", "POST");
    ASSERT_TRUE(post && post->body);
    EXPECT_EQ(std::string(post->body->begin(), post->body->end()), "hi");
    const auto empty = build({}, "", "PUT");
    ASSERT_TRUE(empty && empty->body);
    EXPECT_TRUE(empty->body->empty());
}

TEST(ReadHttpRequest, RequiresTheMembersAndIgnoresUnknownOnes) {
    using quillora::transport::read_http_request;
    auto read = [](std::string_view s) {
        return read_http_request({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
    };
    // "a" and "u" would fail the id and URL rules, yet reading succeeds: this step checks only
    // which members are there and their types, and leaves the values to make_url_request.
    const auto ok =
        read(R"({"id":"a","url":"u","method":"GET","headers":[["A","b"]],"timeoutMs":5,"extra":1})");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(ok->body_base64);
    // From here each input breaks one thing: timeoutMs missing, a header without a value, a
    // negative number for an unsigned member, null for a string, a number as body, and an array in
    // place of the object.
    EXPECT_FALSE(read(R"({"id":"a","url":"u","method":"GET","headers":[]})"));
    EXPECT_FALSE(read(R"({"id":"a","url":"u","method":"GET","headers":[["A"]],"timeoutMs":5})"));
    EXPECT_FALSE(read(R"({"id":"a","url":"u","method":"GET","headers":[],"timeoutMs":-5})"));
    EXPECT_FALSE(read(R"({"id":"a","url":"u","method":null,"headers":[],"timeoutMs":5})"));
    EXPECT_FALSE(read(R"({"id":"a","url":"u","method":"GET","headers":[],"timeoutMs":5,"bodyBase64":1})"));
    EXPECT_FALSE(read("[1,2]"));
}

}  // namespace
