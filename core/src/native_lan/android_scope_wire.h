// The reply record that the Android platform side sends for every bridge request of a scope's
// clean-up, and its reader. Every rule of the format is checked; any broken rule makes the whole
// reply invalid, and nothing of an invalid reply is used except the started mark of its header.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/uuid.h"
#include "shell/json.h"

namespace quillora::core::lan {

inline constexpr std::size_t kBridgeBodyLimit = 1'048'576;
inline constexpr std::size_t kBridgeDocumentLimit = 12'582'912;
inline constexpr std::size_t kBridgeMaxHeaders = 64;
inline constexpr std::size_t kBridgeMaxHeaderName = 128;
inline constexpr std::size_t kBridgeMaxHeaderText = 8192;

// Stage numbers of a binding: begin 0, prepare 1, revalidate 2, post 3, document 4, cancel 5.
std::optional<std::string_view> bridge_stage_name(int stage);

// The stages of the job that owns a binding. A reply saying the job may have started moves an
// active owner on; a finished owner stays finished.
enum class BridgeOwnerStage : std::uint8_t { active, job_may_have_started, finished };

struct BridgeOwner {
    BrokerMutex lock;
    std::shared_ptr<std::atomic<bool>> shared_started = std::make_shared<std::atomic<bool>>(false);
    bool started = false;
    BridgeOwnerStage stage = BridgeOwnerStage::active;
};

struct BridgeKey {
    ops::Uuid operation_id{};
    ops::Uuid generation{};
};

struct BridgeBinding {
    std::weak_ptr<BridgeOwner> owner;
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
    int stage = 0;
    BridgeKey key;
    ops::Uuid ticket{};
};

// Parses, has version 4 and the standard variant, and is written exactly as its own rendering.
std::optional<ops::Uuid> parse_strict_uuid_v4(std::string_view text);

struct BridgeInvalid {
    bool operator==(const BridgeInvalid&) const = default;
};
enum class BridgeFailureKind : std::uint8_t { retired, httpRejected, invalidResponse, unavailable };
struct BridgeFailure {
    BridgeFailureKind kind;
    bool operator==(const BridgeFailure&) const = default;
};
struct BridgeLeaseTimes {
    std::int64_t deadline;
    std::int64_t submit_deadline;
    bool operator==(const BridgeLeaseTimes&) const = default;
};
struct BridgeCancelAnswer {
    bool cancelled;
    bool operator==(const BridgeCancelAnswer&) const = default;
};
struct BridgeHttpResponse {
    std::uint64_t status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::vector<std::uint8_t>> body;  // none for "post"
    bool operator==(const BridgeHttpResponse&) const = default;
};
using BridgeOutcome =
    std::variant<BridgeInvalid, BridgeFailure, BridgeLeaseTimes, BridgeCancelAnswer, BridgeHttpResponse>;

// The header members (version, key, ticket, stage) against the binding: jobMayHaveStarted, or
// nothing when the header is invalid.
std::optional<bool> check_bridge_header(const Json& reply, const BridgeBinding& binding);
// Sets the binding's started mark when the header is valid and says the job may have started.
void apply_bridge_started_mark(const Json& reply, const BridgeBinding& binding);
// Every rule of the reply, the header included; no effect on the binding.
BridgeOutcome classify_bridge_reply(const Json& reply, const BridgeBinding& binding);
// What the receiving task does with one reply: the started mark first, then the classification.
BridgeOutcome read_bridge_reply_value(const Json& reply, const BridgeBinding& binding);

}  // namespace quillora::core::lan
