/*
 * Turns one parsed JSON reply from the Android platform side into a BridgeOutcome, and records
 * that the job may have started. read_bridge_reply_value runs both steps: it marks the binding's
 * owner first, then classifies the reply, and each step checks the header for itself.
 * Classification goes from the header to the exact member set, then to the result text; only an
 * "ok" reply has its payload read, by a reader picked from the binding's stage number. Broken
 * rules come back as BridgeInvalid, with no partial value. The started marks and the owner's stage
 * are the only state changed.
 */
#include "core/src/native_lan/android_scope_wire.h"

#include <array>
#include <span>

#include "core/src/system_sha256.h"
#include "platform/base64.h"

namespace quillora::core::lan {
namespace {

// The position is the stage number used in BridgeBinding::stage and in the switch of
// classify_bridge_reply, so this order and those numbers must change together.
constexpr std::array<std::string_view, 6> kStageNames = {"begin", "prepare",  "revalidate",
                                                         "post",  "document", "cancel"};

// A JSON integer that is not negative; a parsed reply holds these as unsigned, a built one may not.
std::optional<std::uint64_t> unsigned_value(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

bool is_unsigned(const Json& v, std::uint64_t want) {
    return unsigned_value(v) == want;
}

// The member `name` of an object, or nothing.
const Json* member(const Json& object, std::string_view name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Exactly the named members, no others.
bool has_exactly(const Json& object, std::initializer_list<std::string_view> names) {
    // Keys of an object are unique, so an equal count plus each name found leaves no room for an
    // extra member. The caller must not list a name twice.
    if (!object.is_object() || object.size() != names.size()) return false;
    for (std::string_view n : names)
        if (member(object, n) == nullptr) return false;
    return true;
}

bool uuid_member_equals(const Json& object, std::string_view name, const ops::Uuid& want) {
    const Json* v = member(object, name);
    if (v == nullptr || !v->is_string()) return false;
    auto parsed = parse_strict_uuid_v4(v->get_ref<const std::string&>());
    return parsed && *parsed == want;
}

// 1 to 19 decimal digits, no leading zero, at most the largest signed 64-bit value.
std::optional<std::int64_t> read_platform_instant(const Json* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    const std::string& s = v->get_ref<const std::string&>();
    // A lone "0" is refused too, so the smallest value is 1. Nineteen digits reach at most
    // 9999999999999999999, which fits in 64 unsigned bits, so the sum below cannot wrap.
    if (s.empty() || s.size() > 19 || s[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // 9223372036854775807 passes; 9223372036854775808 also has 19 digits but does not fit the
    // signed result.
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

BridgeOutcome read_lease_times(const Json& payload) {
    if (!has_exactly(payload,
                     {"deadlineElapsedRealtimeNanoseconds", "submitDeadlineElapsedRealtimeNanoseconds"}))
        return BridgeInvalid{};
    auto end = read_platform_instant(member(payload, "deadlineElapsedRealtimeNanoseconds"));
    auto submit = read_platform_instant(member(payload, "submitDeadlineElapsedRealtimeNanoseconds"));
    if (!end || !submit || *submit > *end) return BridgeInvalid{};
    return BridgeLeaseTimes{*end, *submit};
}

bool is_header_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::optional<std::vector<std::pair<std::string, std::string>>> read_headers(const Json* v) {
    if (v == nullptr || !v->is_array() || v->size() > kBridgeMaxHeaders) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(v->size());
    std::size_t total = 0;
    for (const Json& entry : *v) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string())
            return std::nullopt;
        const std::string& name = entry[0].get_ref<const std::string&>();
        const std::string& value = entry[1].get_ref<const std::string&>();
        if (name.empty() || name.size() > kBridgeMaxHeaderName) return std::nullopt;
        total += name.size() + value.size();
        if (total > kBridgeMaxHeaderText) return std::nullopt;
        for (char c : name)
            if (!is_header_name_byte(c)) return std::nullopt;
        // Printable ASCII only, which keeps out CR, LF and tab. A byte of 0x80 or more fails
        // whether char is signed or not: it is either negative, so below 0x20, or above 0x7E.
        for (char c : value)
            if (c < 0x20 || c > 0x7E) return std::nullopt;
        // HTTP header names ignore case, so "ETag" after "etag" is a duplicate and refuses the
        // whole list.
        for (const auto& [seen, unused] : out)
            if (equal_ignoring_case(seen, name)) return std::nullopt;
        out.emplace_back(name, value);
    }
    return out;
}

// A body limit also means that a body is required, with status 200. Without a limit the status
// must be 201 and body members are refused.
BridgeOutcome read_http_response(const Json& payload, std::optional<std::size_t> body_limit) {
    const bool with_body = body_limit.has_value();
    const bool members =
        with_body ? has_exactly(payload, {"status", "headers", "byteLength", "sha256", "contentBase64"})
                  : has_exactly(payload, {"status", "headers"});
    if (!members) return BridgeInvalid{};
    // The [] lookups on this const object need their key to exist, so they must stay behind the
    // member check above.
    if (!is_unsigned(payload["status"], with_body ? 200 : 201)) return BridgeInvalid{};
    auto headers = read_headers(member(payload, "headers"));
    if (!headers) return BridgeInvalid{};
    BridgeHttpResponse response{*unsigned_value(payload["status"]), std::move(*headers), std::nullopt};
    if (!with_body) return response;

    const std::size_t limit = *body_limit;
    const Json& length_v = payload["byteLength"];
    const auto length_value = unsigned_value(length_v);
    if (!length_value) return BridgeInvalid{};
    const std::uint64_t length = *length_value;
    // An empty body is refused. The upper bound also keeps `length + 2` below from wrapping.
    if (length < 1 || length > limit) return BridgeInvalid{};
    const Json& content_v = payload["contentBase64"];
    const Json& sha_v = payload["sha256"];
    if (!content_v.is_string() || !sha_v.is_string()) return BridgeInvalid{};
    const std::string& content = content_v.get_ref<const std::string&>();
    const std::string& sha = sha_v.get_ref<const std::string&>();
    // Padded base64 takes four characters for each started group of three bytes: a length of 4
    // needs 4 * ((4 + 2) / 3) = 8. A text of the wrong size is refused before it is decoded.
    if (content.size() != 4 * ((length + 2) / 3) || content.size() > 4 * ((limit + 2) / 3))
        return BridgeInvalid{};
    if (sha.size() != 64) return BridgeInvalid{};
    for (char c : sha)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return BridgeInvalid{};
    auto bytes = platform::base64_decode(content);
    // Lengths 4, 5 and 6 all need 8 characters, so the decoded size has to be compared as well.
    if (!bytes || bytes->size() != length) return BridgeInvalid{};
    // Re-encoding catches non-zero padding bits that a lenient decoder lets through.
    if (platform::base64_encode(*bytes) != content) return BridgeInvalid{};
    if (sha256_hex(std::span<const std::uint8_t>(*bytes)) != sha) return BridgeInvalid{};
    response.body = std::move(*bytes);
    return response;
}

std::optional<BridgeFailureKind> failure_kind(std::string_view result) {
    if (result == "retired") return BridgeFailureKind::retired;
    if (result == "httpRejected") return BridgeFailureKind::httpRejected;
    if (result == "invalidResponse") return BridgeFailureKind::invalidResponse;
    if (result == "unavailable") return BridgeFailureKind::unavailable;
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> bridge_stage_name(int stage) {
    if (stage < 0 || stage >= static_cast<int>(kStageNames.size())) return std::nullopt;
    return kStageNames[static_cast<std::size_t>(stage)];
}

std::optional<ops::Uuid> parse_strict_uuid_v4(std::string_view text) {
    auto u = ops::parse_uuid(text);
    // The top two bits of byte 8 hold the variant: 0xA3 & 0xC0 is 0x80 and passes, 0xC3 gives 0xC0
    // and fails.
    if (!u || ops::uuid_version(*u) != 4 || ((*u)[8] & 0xC0) != 0x80) return std::nullopt;
    if (ops::format_uuid(*u) != text) return std::nullopt;
    return u;
}

std::optional<bool> check_bridge_header(const Json& reply, const BridgeBinding& binding) {
    // Other top-level members are not looked at here, so a reply with a bad result or payload can
    // still deliver its started mark. False is a valid answer and differs from nothing.
    if (!reply.is_object()) return std::nullopt;
    const Json* version = member(reply, "version");
    if (version == nullptr || !is_unsigned(*version, 1)) return std::nullopt;
    const Json* key = member(reply, "key");
    if (key == nullptr || !has_exactly(*key, {"operationID", "generation"})) return std::nullopt;
    if (!uuid_member_equals(*key, "operationID", binding.key.operation_id) ||
        !uuid_member_equals(*key, "generation", binding.key.generation))
        return std::nullopt;
    if (!uuid_member_equals(reply, "ticket", binding.ticket)) return std::nullopt;
    const Json* stage = member(reply, "stage");
    auto want = bridge_stage_name(binding.stage);
    if (stage == nullptr || !stage->is_string() || !want || stage->get_ref<const std::string&>() != *want)
        return std::nullopt;
    const Json* started = member(reply, "jobMayHaveStarted");
    if (started == nullptr || !started->is_boolean()) return std::nullopt;
    return started->get<bool>();
}

void apply_bridge_started_mark(const Json& reply, const BridgeBinding& binding) {
    auto started = check_bridge_header(reply, binding);
    if (!started || !*started) return;
    auto owner = binding.owner.lock();
    // With the owner gone, the mark goes on the flag that the binding holds itself.
    if (!owner) {
        if (binding.started) binding.started->store(true, std::memory_order_release);
        return;
    }
    auto guard = lock_broker(owner->lock);
    if (!guard) {
        owner->shared_started->store(true, std::memory_order_release);
        owner->started = true;
        return;
    }
    // exchange returns the old value, so a repeated mark leaves started and stage as they are.
    if (owner->shared_started->exchange(true, std::memory_order_acq_rel)) return;
    owner->started = true;
    if (owner->stage != BridgeOwnerStage::finished) owner->stage = BridgeOwnerStage::job_may_have_started;
}

BridgeOutcome classify_bridge_reply(const Json& reply, const BridgeBinding& binding) {
    // Tests whether there is an answer, not what it says: a valid header with jobMayHaveStarted
    // false goes on.
    if (!check_bridge_header(reply, binding)) return BridgeInvalid{};
    if (!has_exactly(reply, {"version", "key", "ticket", "stage", "result", "jobMayHaveStarted", "payload"}))
        return BridgeInvalid{};
    const Json& result = reply["result"];
    const Json& payload = reply["payload"];
    if (!result.is_string()) return BridgeInvalid{};
    const std::string& text = result.get_ref<const std::string&>();
    if (auto kind = failure_kind(text)) {
        // A failure still needs the payload member, but it must be null.
        if (!payload.is_null()) return BridgeInvalid{};
        return BridgeFailure{*kind};
    }
    if (text != "ok") return BridgeInvalid{};
    // The stage comes from the binding and the header check has matched it with the reply, so a
    // reply cannot choose which payload format it is read by.
    switch (binding.stage) {
        case 0:
            return read_lease_times(payload);
        case 1:
        case 2:
            return read_http_response(payload, kBridgeBodyLimit);
        case 3:
            return read_http_response(payload, std::nullopt);
        case 4:
            return read_http_response(payload, kBridgeDocumentLimit);
        case 5:
            if (!has_exactly(payload, {"cancelled"}) || !payload["cancelled"].is_boolean())
                return BridgeInvalid{};
            return BridgeCancelAnswer{payload["cancelled"].get<bool>()};
        // Not reached after a valid header, since a stage outside 0 to 5 has no name and fails
        // there.
        default:
            return BridgeInvalid{};
    }
}

BridgeOutcome read_bridge_reply_value(const Json& reply, const BridgeBinding& binding) {
    // Does not wait for the classification, because the job may have started even if the rest of
    // the reply turns out invalid.
    apply_bridge_started_mark(reply, binding);
    return classify_bridge_reply(reply, binding);
}

}  // namespace quillora::core::lan
