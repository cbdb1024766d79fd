// Showing a system file panel for a claimed operation and waiting for it, raced against the
// operation's cancellation and deadline. The panel runs on the main thread; the waiting task
// suspends and talks to it only through a one-shot channel.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/src/native_files/file_broker.h"
#include "core/src/native_files/file_messages.h"
#include "platform/runtime.h"
#include "shell/app.h"
#include "shell/file_panels.h"

namespace quillora::core::files {

// The panel's answer, nothing when the user dismissed it, or the text the command answers.
template <class Answer>
using PanelOutcome = std::expected<std::optional<Answer>, Failure>;

// `show(panels, done)` runs on the main thread and opens the panel with `done` as its completion.
// The completion owns the window claim token, so the broker knows the window is still closing
// until the panel has answered or dropped its completion (a dropped completion closes the channel:
// "no answer").
template <class Answer, class Show>
platform::Task<PanelOutcome<Answer>> show_panel_and_wait(const shell::AppHandle& app,
                                                         NativeFileBroker& broker,
                                                         const FileOperationHandle& op,
                                                         std::shared_ptr<WindowClaimToken> token, Show show) {
    using Channel = platform::OneShot<std::optional<Answer>>;
    struct Pending {
        typename Channel::Sender tx;
        std::shared_ptr<WindowClaimToken> token;
    };
    auto [tx, rx] = Channel::make();
    auto pending = std::make_shared<Pending>(Pending{std::move(tx), std::move(token)});
    app->run_on_main([app, pending = std::move(pending), show = std::move(show)]() mutable {
        std::function<void(std::optional<Answer>)> done = [pending](std::optional<Answer> answer) {
            pending->tx.send(std::move(answer));
            pending->token.reset();
        };
        pending.reset();  // from here the completion alone keeps the channel and the token
        show(app->file_panels(), std::move(done));
    });

    auto waiter = op.cancel_signal.subscribe();
    if (!file_operation_still_current(*broker.clock, op)) co_return std::unexpected(msg::kSelectionEnded);
    auto outcome = co_await ops::wait_cancel_deadline_or(waiter, *broker.clock, op.deadline, rx.recv());
    if (const auto* end = std::get_if<ops::WaitEnd>(&outcome)) {
        // At the deadline the watchdog ends the operation too, and its signal may be seen first:
        // that is still an expiry, not a cancellation.
        const bool expired =
            *end == ops::WaitEnd::Expired || !ops::before_deadline(*broker.clock, op.deadline);
        co_return std::unexpected(expired ? msg::kSelectionExpired : msg::kSelectionCancelled);
    }
    auto& answer = std::get<1>(outcome);
    if (!file_operation_still_current(*broker.clock, op)) co_return std::unexpected(msg::kSelectionEnded);
    if (!answer) co_return std::unexpected(msg::kPanelNoAnswer);
    co_return std::move(*answer);
}

}  // namespace quillora::core::files
