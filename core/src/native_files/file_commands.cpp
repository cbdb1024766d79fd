/*
 * Answers the page's file commands, turning each outcome into a reply or a refusal text. Plain
 * functions check the window's label first and, where they need the broker, do their work under
 * its lock. The task functions read their arguments in a fixed order, reject with the first
 * reading error, then await the longer work and answer through the call's resolver. An operation
 * has to be begun first: the id and generation in its receipt are what later commands send back to
 * reach it in the shared broker.
 */
#include "core/src/native_files/file_commands.h"

#include "core/src/native_files/command_result.h"
#include "core/src/native_files/file_messages.h"
#include "core/src/native_files/file_rules.h"
#include "core/src/native_files/image_pick.h"
#include "core/src/native_files/panel_wait.h"
#include "core/src/native_files/save_commit.h"
#include "core/src/native_files/save_target.h"
#include "core/src/ops/generation.h"
#include "core/src/ops/text.h"
#include "shell/readers.h"

namespace quillora::core::files {

// Takes no broker and no lock, so it answers the same whether or not an operation is running.
shell::CommandResult file_capabilities(const shell::Window& window) {
    if (auto ok = require_main_window_for_files(window.label()); !ok) return refusal(ok.error());
    constexpr std::string_view kPlatform = "macos";
    Json caps = Json::object();
    caps["platform"] = kPlatform;
    caps["fileSave"] = true;
    caps["imageSelection"] = ops::strings_differ(kPlatform, "unknown");
    caps["sharing"] = false;
    caps["camera"] = false;
    caps["heicConversion"] = false;
    caps["maxFileBytes"] = kMaxFileBytes;
    caps["maxImageBytes"] = kMaxImageBytes;
    caps["maxBatchBytes"] = kMaxBatchBytes;
    // The page sees the limit on the number of images under the name maxPages.
    caps["maxPages"] = kMaxImages;
    caps["limitations"] =
        Json::array({std::string(msg::kLimitationSelection), std::string(msg::kLimitationSave)});
    return caps;
}

shell::CommandResult begin_file_operation_command(const shell::Window& window, NativeFileBroker& broker,
                                                  const std::string& operation_id) {
    if (auto ok = require_main_window_for_files(window.label()); !ok) return refusal(ok.error());
    // Declared outside the locked block because the handle is still needed after the guard is
    // gone. It is a copy, so it stays readable even if the operation ends in between, and its
    // cancel flag is shared with the broker's record.
    std::optional<FileOperationHandle> op;
    {
        auto guard = lock_file_broker(broker);
        if (!guard) return refusal(guard.error());
        auto begun = begin_file_operation(broker, operation_id);
        if (!begun) return refusal(begun.error());
        op.emplace(std::move(*begun));
    }
    Json receipt = Json::object();
    receipt["operationId"] = op->operation_id;
    receipt["generation"] = ops::format_generation(op->generation);
    // Comes after the receipt is filled, since the handle is moved away here. shared_from_this
    // needs a broker already owned by a shared_ptr and throws std::bad_weak_ptr otherwise.
    spawn_file_operation_watchdog(broker.shared_from_this(), std::move(*op));
    return receipt;
}

shell::CommandResult cancel_file_operation_command(const shell::Window& window, NativeFileBroker& broker,
                                                   const std::string& operation_id,
                                                   const std::string& generation) {
    if (auto ok = require_main_window_for_files(window.label()); !ok) return refusal(ok.error());
    auto guard = lock_file_broker(broker);
    if (!guard) return refusal(guard.error());
    // Must precede the lookup, whose every failure becomes a plain false. A generation that cannot
    // be parsed is thus a refusal, while a readable one that matches no current operation answers
    // false.
    if (!ops::parse_generation(generation)) return refusal(msg::kInvalidGeneration);
    auto op = check_file_operation(broker, operation_id, generation);
    if (!op) return Json(false);
    // The guard taken above is still held, so no other command can replace the operation between
    // the lookup and the cancellation.
    return Json(cancel_file_operation_if_current(broker, *op));
}

shell::CommandResult read_selected_image_command(const shell::Window& window, NativeFileBroker& broker,
                                                 const std::string& operation_id,
                                                 const std::string& generation, const std::string& ticket) {
    if (auto ok = require_main_window_for_files(window.label()); !ok) return refusal(ok.error());
    auto guard = lock_file_broker(broker);
    if (!guard) return refusal(guard.error());
    auto bytes = take_selected_image(broker, operation_id, generation, ticket);
    if (!bytes) return refusal(bytes.error());
    // The bytes are moved into the reply itself and are not wrapped in a Json value.
    return shell::Reply(std::move(*bytes));
}

namespace {

// The arguments every task body reads first: the window and the broker.
struct TaskArgs {
    // Both are owning pointers, so the window and the broker outlive every suspension of the task
    // that holds this struct.
    std::shared_ptr<shell::Window> window;
    std::shared_ptr<NativeFileBroker> broker;
};

std::expected<TaskArgs, Json> read_task_args(const shell::InvokeMessage& m) {
    auto window = shell::read_window(m);
    if (!window) return std::unexpected(window.error());
    auto broker = shell::read_state<NativeFileBroker>(m);
    if (!broker) return std::unexpected(broker.error());
    return TaskArgs{std::move(*window), std::move(*broker)};
}

// Reads the texts named by `keys` in order; the first failure is the answer.
template <std::size_t N>
std::expected<std::array<std::string, N>, Json> read_texts(const shell::InvokeMessage& m,
                                                           const std::array<std::string_view, N>& keys) {
    // out[i] belongs to keys[i], and callers unpack the array by position.
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto t = shell::read_text(m, keys[i]);
        if (!t) return std::unexpected(t.error());
        out[i] = std::move(*t);
    }
    return out;
}

// The order of each list must match the structured binding in its task. All the values are
// strings, so swapping "generation" and "filename" here would still compile and pass each text
// under the wrong name.
constexpr std::array<std::string_view, 3> kSelectKeys = {"operationId", "generation", "filename"};
constexpr std::array<std::string_view, 3> kCommitKeys = {"operationId", "generation", "ticket"};
constexpr std::array<std::string_view, 2> kPickKeys = {"operationId", "generation"};

}  // namespace

platform::Task<void> select_save_target_task(shell::Invoke call) {
    // A reference into the by-value parameter, which lives in the coroutine frame and so stays
    // valid across co_await.
    const auto& m = call.message;
    auto base = read_task_args(m);
    if (!base) co_return call.resolver.reject(base.error());
    auto texts = read_texts(m, kSelectKeys);
    if (!texts) co_return call.resolver.reject(texts.error());
    // Read as a raw value, not as text, so that a kind of the wrong type also gets the message
    // naming the two choices.
    auto kind_value = shell::read_value(m, "kind");
    if (!kind_value) co_return call.resolver.reject(kind_value.error());
    const auto kind = read_save_kind(*kind_value);
    if (!kind) {
        // The string "png" gives: unknown variant "png", expected `pdf` or `csv`. The number 3
        // gives only the expected part.
        co_return call.resolver.reject(shell::invalid_args(
            m.command, "kind",
            (kind_value->is_string() ? "unknown variant " + kind_value->dump() + ", expected `pdf` or `csv`"
                                     : std::string("expected `pdf` or `csv`"))));
    }
    auto& [operation_id, generation, filename] = *texts;
    auto result = co_await select_save_target(m.app, base->window, base->broker, operation_id, generation,
                                              filename, *kind);
    shell::answer(call.resolver, std::move(result));
}

platform::Task<void> commit_save_task(shell::Invoke call) {
    const auto& m = call.message;
    auto base = read_task_args(m);
    if (!base) co_return call.resolver.reject(base.error());
    auto texts = read_texts(m, kCommitKeys);
    if (!texts) co_return call.resolver.reject(texts.error());
    // The content is read where it stands in the call's text: up to 44 MB of Base64 is not worth
    // a copy.
    const auto base64 = m.args.text_member("contentBase64");
    // read_text is called here just for its error; the successful path never makes that copy of
    // the content.
    if (!base64) co_return call.resolver.reject(shell::read_text(m, "contentBase64").error());
    auto& [operation_id, generation, ticket] = *texts;
    auto broker = base->broker;
    // The label is taken before the switch of threads, so the pool's work uses plain text and not
    // the window object.
    const std::string label = base->window->label();
    // The whole commit, lock to answer, runs on one thread of the blocking pool: it holds the
    // broker lock through the write and the syncs, and no worker or the main thread waits on them.
    auto result = co_await m.app->runtime().blocking(
        [&] { return commit_save(label, *broker, operation_id, generation, ticket, *base64); });
    shell::answer(call.resolver, std::move(result));
}

platform::Task<void> pick_images_task(shell::Invoke call) {
    const auto& m = call.message;
    auto base = read_task_args(m);
    if (!base) co_return call.resolver.reject(base.error());
    auto texts = read_texts(m, kPickKeys);
    if (!texts) co_return call.resolver.reject(texts.error());
    auto& [operation_id, generation] = *texts;
    // The bound texts are references into `texts`, which stays in this frame until the pick has
    // finished.
    auto result = co_await pick_images(m.app, base->window, base->broker, operation_id, generation);
    shell::answer(call.resolver, std::move(result));
}

}  // namespace quillora::core::files
