// compact_json must give exactly what dump() gives, and refuse what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/json.h"

namespace quillora {
namespace {

TEST(CompactJson, SameTextAsDump) {
    const std::vector<Json> cases = {
        Json(),
        Json(true),
        Json(-0.0),
        Json(1e300),
        Json(0.1),
        Json(std::uint64_t(18446744073709551615ull)),
        Json(std::int64_t(-9223372036854775807ll - 1)),
        Json(""),
        Json("quote \" backslash \\ controls \x01\x1f\n\t\r\b\f del \x7f"),
        Json("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"),  // é € and a four-byte sequence
        Json::object(),
        Json::array(),
        Json::parse(R"({"b":1,"a":[1,2,{"c":null,"d":[[]]}],"e":{"f":"g"}})"),
        Json::binary({1, 2, 3}),
        // Larger than the kept buffer, then a small one again on the same thread.
        Json(std::string(100 * 1024, 'x')),
        Json::array({std::string(70 * 1024, 'y'), 1}),
        Json("after the large ones"),
    };
    for (const Json& v : cases) EXPECT_EQ(compact_json(v), v.dump()) << v.dump().substr(0, 80);
}

TEST(CompactJson, RefusesInvalidUtf8AsDumpDoesAndRecovers) {
    for (const char* bad : {"\xff", "ok \xc3", "\xed\xa0\x80"}) {
        const Json v = Json::array({std::string(80 * 1024, 'z'), std::string(bad)});
        EXPECT_THROW((void)v.dump(), Json::type_error);
        EXPECT_THROW((void)compact_json(v), Json::type_error);
        EXPECT_EQ(compact_json(Json{{"k", 1}}), R"({"k":1})");
    }
}

}  // namespace
}  // namespace quillora
