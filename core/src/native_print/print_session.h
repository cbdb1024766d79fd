// The print session model: expiry, cancel, the wait for the main thread's reply, what each wait
// outcome answers, and the main-thread clean-up job. Printing is switched off in this build, so no
// session is ever opened here; a platform that opens one stores it in the broker's slot, keeps a
// key copy and the receiving end of a one-shot reply, and waits with `wait_print_reply`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/src/native_print/print_broker.h"
#include "platform/runtime.h"
#include "shell/command.h"

namespace quillora::core::print {

inline constexpr std::string_view kNotMainWindow = "仅 Quillora 主窗口可执行打印操作";
inline constexpr std::string_view kStateUnavailable = "打印会话状态不可用";
inline constexpr std::string_view kNotEnabled = "macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用";
inline constexpr std::string_view kCleanupNotPosted = "原生打印清理未完成";
inline constexpr std::string_view kSelectCancelled =
    "本地打印设置等待已取消；系统面板可能仍需手动关闭，未承诺关闭系统面板";
inline constexpr std::string_view kSelectTimedOut =
    "本地打印设置等待已超时；系统面板可能仍需手动关闭，未承诺关闭系统面板";
inline constexpr std::string_view kSelectNoReply = "系统打印设置未返回结果；请关闭遗留面板后重新明确操作";
inline constexpr std::string_view kCommitUnsettled =
    "系统打印可能已经提交；请核对系统打印队列，不会自动重复提交。取消本地等待不证明打印机停止。";

// What the main-thread job sends back: the selection or receipt fields, or an error text.
using PrintReply = std::expected<Json, std::string>;
using PrintReplyChannel = platform::OneShot<PrintReply>;

enum class PrintWaitEnd { Cancelled, TimedOut, NoReply };
using PrintWaitOutcome = std::variant<PrintWaitEnd, PrintReply>;

// Posts a job to the main thread; false when it could not be posted.
using MainThreadPost = std::function<bool(std::function<void()>)>;

struct PrintCancelOutcome {
    std::string_view status;
    bool may_have_submitted = false;
};

// Sets the session's flag (release) and fires its signal.
void signal_print_session(const PrintSessionKey& key);

// On the locked broker: a session whose flag is set or whose deadline has passed leaves the slot,
// signalled. It is not remembered.
void expire_print_session(NativePrintBroker& broker);

// On the locked broker: after expiry, the session of this key leaves the slot. Callers signal first.
void finish_print_session_if_current(NativePrintBroker& broker, const PrintSessionKey& key);

// On the locked broker: the cancel outcome for an id (takes the open session out when it is named).
// Cancel never adds to the history.
PrintCancelOutcome cancel_print_session(NativePrintBroker& broker, std::string_view operation_id);

// Waits for the main thread's reply, raced against the session's signal and deadline.
platform::Task<PrintWaitOutcome> wait_print_reply(PrintSessionKey key, PrintReplyChannel::Receiver reply,
                                                  platform::Clock& clock);

// What select answers after its wait; a confirmed selection leaves the session open.
shell::CommandResult settle_select_wait(NativePrintBroker& broker, const PrintSessionKey& key,
                                        PrintWaitOutcome outcome, const MainThreadPost& post);

// What commit answers after its wait. Every commit outcome ends the session and is remembered in
// the history: as possibly submitted unless the receipt says the job never reached the system.
shell::CommandResult settle_commit_wait(NativePrintBroker& broker, const PrintSessionKey& key,
                                        PrintWaitOutcome outcome, const MainThreadPost& post);

// The main thread's system objects of print panels and jobs, by (operation id, serial). Touched only
// from main-thread jobs, each taking the table exclusively.
class PrintObjectRegistry {
  public:
    struct Entry {
        std::string first_text;
        std::string second_text;
        // Each releases its system object when dropped.
        std::shared_ptr<void> first_object;
        std::shared_ptr<void> second_object;
    };
    using Key = std::pair<std::string, std::uint64_t>;

    void insert(Key key, Entry entry);
    // Removes and releases the entry; false when there was none.
    bool remove(const Key& key);
    bool contains(const Key& key) const;

  private:
    mutable std::mutex mu_;
    std::map<Key, Entry> entries_;
};

PrintObjectRegistry& print_object_registry();

// The clean-up job, run on the main thread: drops the session's system objects, if any.
void print_session_worker(PrintSessionKey key);

}  // namespace quillora::core::print
