// The bridge reply reader: well-formed and malformed replies at the format's limits, and the
// started mark that a valid header sets even when the rest of the reply is broken.
#include <gtest/gtest.h>

#include <functional>

#include "core/src/native_lan/android_scope_wire.h"
#include "core/src/system_sha256.h"
#include "platform/base64.h"

namespace quillora::core::lan {
namespace {

// The three ids differ from one another, so a reader that mixed up key and ticket would be caught.
// All are lower-case version 4 with a valid variant digit (9, b and 8), the form that the table's
// ticket cases depart from.
constexpr const char* kOp = "8a1f3c52-6b7d-4e2a-9c3b-1d2e3f4a5b6c";
constexpr const char* kGen = "0b2c4d6e-8f10-4a12-b314-151617181920";
constexpr const char* kTicket = "f0e1d2c3-b4a5-4968-8776-655443322110";

// What the reader expects the reply to match: stage, key and ticket. No owner is set, so a started
// mark would land on the binding's own flag. The results are dereferenced unchecked, which holds
// because the constants above are well-formed.
BridgeBinding binding_for(int stage) {
    BridgeBinding b;
    b.stage = stage;
    b.key = {*parse_strict_uuid_v4(kOp), *parse_strict_uuid_v4(kGen)};
    b.ticket = *parse_strict_uuid_v4(kTicket);
    return b;
}

// Length, digest and base64 all come from the same bytes, so the payload agrees with itself at any
// size. A case can then break one of them and leave the others right.
Json body_payload(std::size_t length, std::uint16_t status = 200) {
    std::vector<std::uint8_t> bytes(length, 0x5a);
    return Json{{"status", status},
                {"headers", Json::array({Json::array({"Content-Type", "text/xml"})})},
                {"byteLength", length},
                {"sha256", sha256_hex(std::span<const std::uint8_t>(bytes))},
                {"contentBase64", platform::base64_encode(bytes)}};
}

// Builds a reply that is valid for its stage, for the cases to edit. Stages 0, 3 and 5 have
// payload shapes of their own; the others share a 3-byte body with status 200.
Json reply_for(int stage) {
    Json payload;
    switch (stage) {
        case 0:
            // Times travel as decimal strings. The submit deadline lies before the overall one,
            // which leaves room to move it to 9000 (equal, allowed) and 9001 (past it, refused).
            payload = {{"deadlineElapsedRealtimeNanoseconds", "9000"},
                       {"submitDeadlineElapsedRealtimeNanoseconds", "8000"}};
            break;
        case 3:
            payload = {{"status", 201}, {"headers", Json::array()}};
            break;
        case 5:
            payload = {{"cancelled", true}};
            break;
        default:
            payload = body_payload(3);
    }
    // These are exactly seven members, so adding one more, even a null, makes the reply invalid.
    return Json{{"version", 1},      {"key", {{"operationID", kOp}, {"generation", kGen}}},
                {"ticket", kTicket}, {"stage", *bridge_stage_name(stage)},
                {"result", "ok"},    {"jobMayHaveStarted", false},
                {"payload", payload}};
}

// The index in each name keeps the names distinct; repeated names are refused even when they
// differ only in case, which would hide the limit under test.
Json headers_of(std::size_t count, std::size_t name_len, std::size_t value_len) {
    Json h = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        std::string name = "h" + std::to_string(i);
        // name_len is a minimum: the name is padded but not cut. With 65 headers and a length of 1
        // the names run from h0 to h64.
        name.resize(std::max(name_len, name.size()), 'x');
        h.push_back(Json::array({name, std::string(value_len, 'v')}));
    }
    return h;
}

// edit changes a good reply in place. valid means any outcome other than BridgeInvalid, so a
// retired reply counts as valid although it carries no response.
struct Case {
    const char* name;
    int stage;
    std::function<void(Json&)> edit;
    bool valid;
};

TEST(BridgeReply, TableOfRepliesAtTheirLimits) {
    // Limits come in pairs, the last accepted value beside the first refused one: 64 and 65
    // headers, names of 128 and 129, 9223372036854775807 (the largest signed 64-bit number) and
    // one more. A document body (stage 4) may be larger than a prepare body (stage 1), so the same
    // size is refused for one and accepted for the other.
    const std::vector<Case> cases = {
        {"begin as sent", 0, [](Json&) {}, true},
        {"prepare as sent", 1, [](Json&) {}, true},
        {"post as sent", 3, [](Json&) {}, true},
        {"cancel as sent", 5, [](Json&) {}, true},
        {"eighth member, null", 1, [](Json& r) { r["extra"] = nullptr; }, false},
        {"no payload", 5, [](Json& r) { r.erase("payload"); }, false},
        {"version 2", 5, [](Json& r) { r["version"] = 2; }, false},
        {"version 1.0", 5, [](Json& r) { r["version"] = 1.0; }, false},
        {"key with a third member", 5, [](Json& r) { r["key"]["x"] = 1; }, false},
        {"operationId spelling", 5,
         [](Json& r) {
             // The whole key is replaced, so it still has two members and the spelling of the
             // first is the sole difference.
             r["key"] = {{"operationId", kOp}, {"generation", kGen}};
         },
         false},
        {"upper-case ticket", 5, [](Json& r) { r["ticket"] = "F0E1D2C3-B4A5-4968-8776-655443322110"; },
         false},
        {"braced ticket", 5, [](Json& r) { r["ticket"] = std::string("{") + kTicket + "}"; }, false},
        {"variant digit c", 5, [](Json& r) { r["ticket"] = "f0e1d2c3-b4a5-4968-c776-655443322110"; }, false},
        {"other ticket", 5, [](Json& r) { r["ticket"] = kOp; }, false},
        {"stage of another step", 5, [](Json& r) { r["stage"] = "begin"; }, false},
        {"result in other case", 5, [](Json& r) { r["result"] = "OK"; }, false},
        {"retired, null payload", 5,
         [](Json& r) {
             // A retired result must come with a null payload. The two cases after this one check
             // the reverse: retired with a payload, and ok without one.
             r["result"] = "retired";
             r["payload"] = nullptr;
         },
         true},
        {"retired with payload", 5, [](Json& r) { r["result"] = "retired"; }, false},
        {"ok with null payload", 5, [](Json& r) { r["payload"] = nullptr; }, false},
        {"deadline zero", 0, [](Json& r) { r["payload"]["deadlineElapsedRealtimeNanoseconds"] = "0"; },
         false},
        {"deadline leading zero", 0,
         [](Json& r) { r["payload"]["deadlineElapsedRealtimeNanoseconds"] = "09000"; }, false},
        {"deadline 19 digits max", 0,
         [](Json& r) { r["payload"]["deadlineElapsedRealtimeNanoseconds"] = "9223372036854775807"; }, true},
        {"deadline above i64", 0,
         [](Json& r) { r["payload"]["deadlineElapsedRealtimeNanoseconds"] = "9223372036854775808"; }, false},
        {"deadline 20 digits", 0,
         [](Json& r) { r["payload"]["deadlineElapsedRealtimeNanoseconds"] = "10000000000000000000"; }, false},
        {"deadline as number", 0, [](Json& r) { r["payload"]["deadlineElapsedRealtimeNanoseconds"] = 9000; },
         false},
        {"submit one past deadline", 0,
         [](Json& r) { r["payload"]["submitDeadlineElapsedRealtimeNanoseconds"] = "9001"; }, false},
        {"submit equal to deadline", 0,
         [](Json& r) { r["payload"]["submitDeadlineElapsedRealtimeNanoseconds"] = "9000"; }, true},
        {"post with 200", 3, [](Json& r) { r["payload"]["status"] = 200; }, false},
        {"prepare with 201", 1, [](Json& r) { r["payload"]["status"] = 201; }, false},
        {"names differing in case", 3,
         [](Json& r) { r["payload"]["headers"] = Json::parse(R"([["Etag","a"],["ETag","b"]])"); }, false},
        {"name with slash", 3, [](Json& r) { r["payload"]["headers"] = Json::parse(R"([["a/b","v"]])"); },
         false},
        {"name with underscore", 3,
         [](Json& r) { r["payload"]["headers"] = Json::parse(R"([["a_b","v"]])"); }, false},
        {"empty value", 3, [](Json& r) { r["payload"]["headers"] = Json::parse(R"([["a-b",""]])"); }, true},
        {"value with tab", 3, [](Json& r) { r["payload"]["headers"] = Json::parse(R"([["a","\t"]])"); },
         false},
        {"64 headers", 3, [](Json& r) { r["payload"]["headers"] = headers_of(64, 1, 1); }, true},
        {"65 headers", 3, [](Json& r) { r["payload"]["headers"] = headers_of(65, 1, 1); }, false},
        {"name of 128", 3, [](Json& r) { r["payload"]["headers"] = headers_of(1, 128, 0); }, true},
        {"name of 129", 3, [](Json& r) { r["payload"]["headers"] = headers_of(1, 129, 0); }, false},
        {"text of 8192", 3, [](Json& r) { r["payload"]["headers"] = headers_of(2, 96, 4000); }, true},
        {"text of 8193", 3,
         [](Json& r) {
             // Names and values count together: 2 x (96 + 4000) = 8192, the most that is accepted.
             r["payload"]["headers"] = headers_of(2, 96, 4000);
             // One more character in a single value brings the sum to 8193.
             r["payload"]["headers"][1][1] = std::string(4001, 'v');
         },
         false},
        {"byteLength 0", 1, [](Json& r) { r["payload"]["byteLength"] = 0; }, false},
        {"prepare body at its limit", 1, [](Json& r) { r["payload"] = body_payload(kBridgeBodyLimit); },
         true},
        {"prepare body one over", 1, [](Json& r) { r["payload"] = body_payload(kBridgeBodyLimit + 1); },
         false},
        {"document body over prepare's limit", 4,
         [](Json& r) { r["payload"] = body_payload(kBridgeBodyLimit + 1); }, true},
        {"document body one over its own", 4,
         [](Json& r) { r["payload"] = body_payload(kBridgeDocumentLimit + 1); }, false},
        {"base64 without padding", 1,
         [](Json& r) {
             // Two bytes, because the usual three encode without padding and there would be none
             // to leave out.
             r["payload"] = body_payload(2);
             // Two bytes of 0x5a encode as "Wlo=", so this is the right text without its padding.
             r["payload"]["contentBase64"] = "Wlo";
         },
         false},
        {"base64 with a line break", 1,
         [](Json& r) {
             r["payload"] = body_payload(5);
             // The break brings the text to 4 + 1 + 3 = 8 characters, a multiple of four, so the
             // length alone does not give it away.
             r["payload"]["contentBase64"] = "Wlpa\nWlo";
         },
         false},
        {"base64 with non-zero padding bits", 1,
         [](Json& r) {
             r["payload"] = body_payload(2);
             // The last character before the padding carries 4 bits of data and 2 spare bits. "o"
             // is 101000 and "r" is 101011: the data is the same, but the spare bits are not zero,
             // and a second spelling of the same bytes is refused.
             r["payload"]["contentBase64"] = "Wlr=";
         },
         false},
        {"upper-case sha256", 1,
         [](Json& r) {
             // Starts from the correct digest, so the value still matches and it is the letter
             // case that gets the reply refused.
             std::string s = r["payload"]["sha256"];
             // toupper is undefined for negative values, hence the cast through unsigned char.
             for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             r["payload"]["sha256"] = s;
         },
         false},
        {"wrong digest", 1, [](Json& r) { r["payload"]["sha256"] = std::string(64, '0'); }, false},
        {"byteLength off by one", 1, [](Json& r) { r["payload"]["byteLength"] = 4; }, false},
    };
    for (const Case& c : cases) {
        // Built anew for each case, since the edit changes it in place.
        Json reply = reply_for(c.stage);
        c.edit(reply);
        // The binding expects the stage the reply was built for, so a mismatch comes from the edit
        // alone.
        const bool valid =
            !std::holds_alternative<BridgeInvalid>(classify_bridge_reply(reply, binding_for(c.stage)));
        EXPECT_EQ(valid, c.valid) << c.name;
    }
}

TEST(BridgeReply, OutcomesCarryWhatTheReplySays) {
    // The two decimal strings come back as numbers, the overall deadline first and the submit
    // deadline second.
    EXPECT_EQ(classify_bridge_reply(reply_for(0), binding_for(0)),
              BridgeOutcome(BridgeLeaseTimes{9000, 8000}));
    EXPECT_EQ(classify_bridge_reply(reply_for(5), binding_for(5)), BridgeOutcome(BridgeCancelAnswer{true}));
    Json failed = reply_for(2);
    // A failure is a well-formed reply with a null payload. It comes back as BridgeFailure with
    // its kind, not as BridgeInvalid.
    failed["result"] = "httpRejected";
    failed["payload"] = nullptr;
    EXPECT_EQ(classify_bridge_reply(failed, binding_for(2)),
              BridgeOutcome(BridgeFailure{BridgeFailureKind::httpRejected}));
    auto http = classify_bridge_reply(reply_for(2), binding_for(2));
    ASSERT_TRUE(std::holds_alternative<BridgeHttpResponse>(http));
    const auto& response = std::get<BridgeHttpResponse>(http);
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.headers,
              (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/xml"}}));
    // The body comes back decoded: the three bytes that body_payload encoded.
    EXPECT_EQ(response.body, std::vector<std::uint8_t>(3, 0x5a));
    Json post = reply_for(3);
    // Names keep their case and the reply's order; sorting without regard to case would put "a"
    // before "B".
    post["payload"]["headers"] = Json::parse(R"([["B","2"],["a","1"]])");
    // A post reply has no body fields, and its body is nullopt, which is distinct from an empty
    // one.
    EXPECT_EQ(classify_bridge_reply(post, binding_for(3)),
              BridgeOutcome(BridgeHttpResponse{201, {{"B", "2"}, {"a", "1"}}, std::nullopt}));
}

TEST(BridgeReply, StartedMarkDependsOnlyOnTheHeader) {
    // A valid header saying the job may have started marks the owner, even with a broken payload.
    auto owner = std::make_shared<BridgeOwner>();
    BridgeBinding binding = binding_for(1);
    binding.owner = owner;
    Json reply = reply_for(1);
    reply["jobMayHaveStarted"] = true;
    // Breaks the payload and leaves the header intact, so the reply is refused as a whole but its
    // started mark still counts.
    reply["payload"]["byteLength"] = 0;
    EXPECT_TRUE(std::holds_alternative<BridgeInvalid>(read_bridge_reply_value(reply, binding)));
    // The mark reaches the owner in three places: the shared atomic, its plain flag and its stage.
    EXPECT_TRUE(owner->shared_started->load());
    EXPECT_TRUE(owner->started);
    EXPECT_EQ(owner->stage, BridgeOwnerStage::job_may_have_started);
    // With an owner present the mark goes to the owner, and the binding's own flag stays clear.
    EXPECT_FALSE(binding.started->load());

    // A finished owner stays finished; a poisoned one gets its flags and keeps its stage.
    auto finished = std::make_shared<BridgeOwner>();
    finished->stage = BridgeOwnerStage::finished;
    binding.owner = finished;
    // The same broken reply is read again, so the outcome differs only through the state of the
    // owner.
    read_bridge_reply_value(reply, binding);
    EXPECT_TRUE(finished->started);
    EXPECT_EQ(finished->stage, BridgeOwnerStage::finished);
    auto poisoned = std::make_shared<BridgeOwner>();
    poisoned->lock.poisoned.store(true);
    binding.owner = poisoned;
    read_bridge_reply_value(reply, binding);
    EXPECT_TRUE(poisoned->started && poisoned->shared_started->load());
    EXPECT_EQ(poisoned->stage, BridgeOwnerStage::active);

    // Without an owner the binding's own flag is set; a broken header or false sets nothing.
    BridgeBinding orphan = binding_for(1);
    // Still says that the job may have started, but names the post stage to a binding for stage 1.
    // A header that does not match must not set the mark.
    Json bad_header = reply;
    bad_header["stage"] = "post";
    read_bridge_reply_value(bad_header, orphan);
    Json not_started = reply_for(1);
    read_bridge_reply_value(not_started, orphan);
    EXPECT_FALSE(orphan.started->load());
    // Read last, because once set the flag would hide whether either of the two replies before it
    // had set it.
    read_bridge_reply_value(reply, orphan);
    EXPECT_TRUE(orphan.started->load());
}

}  // namespace
}  // namespace quillora::core::lan
