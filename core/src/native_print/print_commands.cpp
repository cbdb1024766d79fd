#include "core/src/native_print/print_commands.h"

#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"
#include "shell/readers.h"

namespace quillora::core::print {

namespace {

constexpr std::string_view kNotMainWindow = "仅 Quillora 主窗口可执行打印操作";
constexpr std::string_view kStateUnavailable = "打印会话状态不可用";
constexpr std::string_view kNotEnabled = "macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用";
constexpr std::string_view kLimitationSystemOnly =
    "只使用系统打印；系统接受不代表已经出纸，取消本地等待不撤销已提交作业";
constexpr std::size_t kMaxPdfBytes = 33'554'432;
constexpr std::size_t kMaxPages = 1000;

shell::CommandResult fail(std::string_view text) {
    return std::unexpected(Json(std::string(text)));
}

bool is_main(const shell::Window& window) {
    return ops::strings_equal(window.label(), "main");
}

struct CancelOutcome {
    std::string_view status;
    bool may_have_submitted;
};

void retire(NativePrintBroker& broker, NativePrintBroker::Session session) {
    session.cancelled->store(true);
    session.cancel_signal.signal();
    broker.past_sessions.push_back({session.operation_id, session.may_have_submitted});
}

// On the locked broker.
CancelOutcome cancel_print_session(NativePrintBroker& broker, std::string_view operation_id) {
    const auto& clock = *broker.clock;
    if (broker.current &&
        (broker.current->cancelled->load() || !ops::before_deadline(clock, broker.current->deadline))) {
        retire(broker, std::move(*broker.current));
        broker.current.reset();
    }
    if (broker.current && ops::strings_equal(broker.current->operation_id, operation_id)) {
        const bool may = broker.current->may_have_submitted;
        retire(broker, std::move(*broker.current));
        broker.current.reset();
        return may ? CancelOutcome{"unknown", true} : CancelOutcome{"cancelled", false};
    }
    if (const auto* past = ops::find_entry_by_id(broker.past_sessions, operation_id)) {
        return past->may_have_submitted ? CancelOutcome{"unknown", true} : CancelOutcome{"not_found", false};
    }
    // Never seen here: a well-formed id may belong to a job this process can no longer account for.
    return ops::is_uuid_v4(operation_id) ? CancelOutcome{"unknown", true} : CancelOutcome{"not_found", false};
}

}  // namespace

shell::CommandResult print_capabilities(const shell::Window& window) {
    if (!is_main(window)) return fail(kNotMainWindow);
    Json caps = Json::object();
    caps["platform"] = "macos";
    caps["supported"] = false;
    caps["maxPdfBytes"] = kMaxPdfBytes;
    caps["maxPages"] = kMaxPages;
    caps["limitations"] = Json::array({std::string(kNotEnabled), std::string(kLimitationSystemOnly)});
    return caps;
}

shell::CommandResult cancel_print_command(const shell::Window& window, NativePrintBroker& broker,
                                          const std::string& operation_id) {
    if (!is_main(window)) return fail(kNotMainWindow);
    auto guard = lock_broker(broker.lock);
    if (!guard) return fail(kStateUnavailable);
    // No print panel is ever opened in this build, so there is no main-thread clean-up to post.
    const auto outcome = cancel_print_session(broker, operation_id);
    guard.reset();
    Json receipt = Json::object();
    receipt["status"] = outcome.status;
    receipt["mayHaveSubmitted"] = outcome.may_have_submitted;
    return receipt;
}

namespace {

// Reads the window, the broker and the named texts as every print task does, then refuses.
platform::Task<void> refuse_print_step(shell::Invoke call, std::vector<std::string_view> keys) {
    const auto& m = call.message;
    auto window = shell::read_window(m);
    if (!window) co_return call.resolver.reject(window.error());
    auto broker = shell::read_state<NativePrintBroker>(m);
    if (!broker) co_return call.resolver.reject(broker.error());
    for (const auto key : keys) {
        auto text = shell::read_text(m, key);
        if (!text) co_return call.resolver.reject(text.error());
    }
    shell::answer(call.resolver, fail(is_main(**window) ? kNotEnabled : kNotMainWindow));
}

}  // namespace

platform::Task<void> select_print_settings_task(shell::Invoke call) {
    return refuse_print_step(std::move(call), {"operationId", "title", "contentBase64", "sha256"});
}

platform::Task<void> commit_print_task(shell::Invoke call) {
    return refuse_print_step(std::move(call), {"operationId", "ticket"});
}

}  // namespace quillora::core::print
