#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/cancel_signal.h"
#include "core/src/ops/deadline.h"
#include "core/src/ops/text.h"
#include "platform/clock.h"

namespace quillora::core {

// What the commands and clean-up jobs keep of a print session. Copies share the flag and signal.
struct PrintSessionKey {
    std::string operation_id;
    ops::Instant deadline;
    std::shared_ptr<std::atomic<bool>> cancelled;
    ops::CancelSignal cancel_signal;
    // Tells apart sessions opened under the same operation id.
    std::uint64_t serial = 0;
};

// Only `Submitted` changes what cancel answers: the job may already be with the system.
enum class PrintStage { Selecting, Selected, Committing, Submitted, Failed };

struct PrintSession {
    PrintSessionKey key;
    PrintStage stage = PrintStage::Selecting;
    // The failure text of the `Failed` stage.
    std::string stage_text;
};

struct PrintHistoryEntry {
    std::string operation_id;
    bool may_have_submitted = false;
};

// Print sessions that ended with a commit outcome, newest at the back. Bounded: the oldest entry
// goes once more than kCapacity are held. Only its broker touches it, under the broker's lock.
class PrintHistory {
  public:
    static constexpr std::size_t kCapacity = 64;

    void remember(PrintHistoryEntry entry) {
        entries_.push_back(std::move(entry));
        if (entries_.size() > kCapacity) entries_.pop_front();
    }
    // The first entry in ring order, front to back, with this id byte for byte.
    const PrintHistoryEntry* find(std::string_view operation_id) const {
        return ops::find_entry_by_id(entries_, operation_id);
    }
    std::size_t size() const { return entries_.size(); }

  private:
    std::deque<PrintHistoryEntry> entries_;
};

// The print commands' shared state. No command opens a print session in this build, so `current`
// stays empty and cancel answers from the history and the id's form.
struct NativePrintBroker {
    BrokerMutex lock;
    PrintHistory history;
    std::optional<PrintSession> current;
    // The next session's serial.
    std::uint64_t counter = 0;
    // Reserved for the text a session-opening platform shares between its jobs.
    std::shared_ptr<const std::string> shared_text;
    std::shared_ptr<platform::Clock> clock = platform::steady_clock();
};

}  // namespace quillora::core
