/*
 * Turns print requests from a window into JSON answers or error texts. The two panel steps share
 * one coroutine that checks their input and then refuses, so neither touches the broker's slot.
 * Cancel is the one command that changes shared state: it works on the broker under its lock, then
 * hands any clean-up to the main thread once the lock is released.
 */
#include "core/src/native_print/print_commands.h"

#include "core/src/ops/text.h"
#include "shell/readers.h"

namespace quillora::core::print {

namespace {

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
                                          const std::string& operation_id, const MainThreadPost& post) {
    if (!is_main(window)) return fail(kNotMainWindow);
    auto guard = lock_broker(broker.lock);
    if (!guard) return fail(kStateUnavailable);
    // The id is compared before expiry, so a named session past its deadline still gets its
    // main-thread clean-up.
    std::optional<PrintSessionKey> named;
    // The key is copied now because the cancel below empties the slot. An expired session is
    // dropped there without matching, so its id may answer "unknown" while its clean-up is still
    // posted.
    if (broker.current && ops::strings_equal(broker.current->key.operation_id, operation_id))
        named = broker.current->key;
    const auto outcome = cancel_print_session(broker, operation_id);
    // The lock is released before `post` runs, so the broker is not held while foreign code takes
    // the job.
    guard.reset();
    // A failed post replaces the receipt with an error, although the session has already been
    // signalled and removed.
    if (named && !post([key = std::move(*named)] { print_session_worker(key); }))
        return fail(kCleanupNotPosted);
    Json receipt = Json::object();
    receipt["status"] = outcome.status;
    receipt["mayHaveSubmitted"] = outcome.may_have_submitted;
    return receipt;
}

namespace {

// Reads the window, the broker and the named texts as every print task does, then refuses.
platform::Task<void> refuse_print_step(shell::Invoke call, std::vector<std::string_view> keys) {
    // Bad input is reported before the refusal: a missing text from a wrong window gives the read
    // error, not `kNotMainWindow`.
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
