/*
 * Routes a named command to the code that serves it, and registers the shared brokers those
 * commands work on. dispatch_command searches one constant table. An inline row goes through
 * run_inline_command, which reads the arguments, runs the body and answers before the dispatcher
 * returns; a task row's function takes over the whole invocation and is spawned on the runtime.
 * Arms that name a broker type look it up on every call, so manage_brokers has to register the
 * brokers while the application is being built.
 */
#include "app/dispatcher.h"

#include <tuple>

#include "core/src/broker_flags.h"
#include "core/src/native_export/export_broker.h"
#include "core/src/native_export/export_commands.h"
#include "core/src/native_files/file_broker.h"
#include "core/src/native_files/file_commands.h"
#include "core/src/native_lan/lan_broker.h"
#include "core/src/native_lan/macos.h"
#include "core/src/native_print/print_broker.h"
#include "core/src/native_print/print_commands.h"
#include "shell/command.h"
#include "shell/readers.h"

namespace quillora::app {
namespace {

using shell::CommandResult;
using shell::Invoke;
using shell::Window;

// Marks a row that needs no broker: run_inline_command compares State with this type at compile
// time, skips read_state and calls the body without a state argument.
struct NoState {};

// The inline arm: window, then the state when the row names one, then the texts in the row's order.
// The first reader failure is the answer, and no later argument is read.
template <class State, std::size_t N, class Body>
void run_inline_command(Invoke& call, const std::array<std::string_view, N>& keys, Body body) {
    // The window is checked before anything else, so a call with several bad arguments is rejected
    // with the window's error.
    auto window = shell::read_window(call.message);
    if (!window) return call.resolver.reject(window.error());

    // Stays null for NoState. Otherwise this local reference keeps the broker alive until the body
    // has returned and the answer is sent.
    std::shared_ptr<State> state;
    if constexpr (!std::is_same_v<State, NoState>) {
        auto s = shell::read_state<State>(call.message);
        if (!s) return call.resolver.reject(s.error());
        state = std::move(*s);
    }
    // One slot per key, because std::apply passes them to the body by position. With the keys
    // operationId and generation, texts[0] and texts[1] become the body's last two arguments;
    // swapping the keys in an arm would still compile and hand the values over crossed. With N = 0
    // the loop does not run.
    std::array<std::string, N> texts;
    for (std::size_t i = 0; i < N; ++i) {
        auto t = shell::read_text(call.message, keys[i]);
        // Leaves before the body runs: if reading generation fails, operationId has been read but
        // no operation has been touched.
        if (!t) return call.resolver.reject(t.error());
        texts[i] = std::move(*t);
    }
    // The lambda is called on the spot so that both branches can produce one result. Only the
    // branch that fits State is instantiated, which lets a body without a state parameter compile.
    CommandResult result = [&] {
        if constexpr (std::is_same_v<State, NoState>) {
            return std::apply([&](auto&... t) { return body(**window, t...); }, texts);
        } else {
            return std::apply([&](auto&... t) { return body(**window, *state, t...); }, texts);
        }
    }();
    // Each earlier exit has rejected and returned, so the resolver is used once per call.
    shell::answer(call.resolver, std::move(result));
}

// File and print arms.
void file_capabilities_arm(Invoke& call) {
    run_inline_command<NoState>(call, std::array<std::string_view, 0>{}, core::files::file_capabilities);
}
void begin_file_operation_arm(Invoke& call) {
    run_inline_command<core::NativeFileBroker>(call, std::array<std::string_view, 1>{"operationId"},
                                               core::files::begin_file_operation_command);
}
void cancel_file_operation_arm(Invoke& call) {
    run_inline_command<core::NativeFileBroker>(call,
                                               std::array<std::string_view, 2>{"operationId", "generation"},
                                               core::files::cancel_file_operation_command);
}
void read_selected_image_arm(Invoke& call) {
    // The key order has to follow the body's text parameters, since all three are plain strings
    // and the compiler cannot tell them apart.
    run_inline_command<core::NativeFileBroker>(
        call, std::array<std::string_view, 3>{"operationId", "generation", "ticket"},
        core::files::read_selected_image_command);
}
void print_capabilities_arm(Invoke& call) {
    run_inline_command<NoState>(call, std::array<std::string_view, 0>{}, core::print::print_capabilities);
}
void cancel_print_arm(Invoke& call) {
    const shell::AppHandle app = call.message.app;
    // Holds its own copy of the handle, so it does not depend on call. The result true means only
    // that the job was handed to run_on_main, not that it has run.
    const core::print::MainThreadPost post = [app](std::function<void()> job) {
        app->run_on_main(std::move(job));
        return true;
    };
    // This body takes an argument that is not read from the message, so a lambda adds post to what
    // run_inline_command supplies. Capturing by reference is enough for the lambda itself, which
    // is called before this arm returns.
    run_inline_command<core::NativePrintBroker>(
        call, std::array<std::string_view, 1>{"operationId"},
        [&](const Window& window, core::NativePrintBroker& broker, const std::string& operation_id) {
            return core::print::cancel_print_command(window, broker, operation_id, post);
        });
}

// Local-network arms.
void lan_capabilities_arm(Invoke& call) {
    run_inline_command<NoState>(call, std::array<std::string_view, 0>{}, core::lan::native_lan_capabilities);
}
void lan_cancel_arm(Invoke& call) {
    run_inline_command<core::NativeLanBroker>(
        call, std::array<std::string_view, 2>{"operationId", "generation"}, core::lan::native_lan_cancel);
}

// The size must equal the number of rows and is repeated in command_table and the header. One row
// too many does not compile; one too few leaves an empty name with kind Inline and a null
// run_inline, which an empty command name would match. The kind must agree with the pointer that
// is set, because dispatch_command calls it without a null check.
constexpr std::array<CommandRow, 29> kCommands = {{
    {"native_file_capabilities", CommandKind::Inline, file_capabilities_arm, nullptr},
    {"native_begin_file_operation", CommandKind::Inline, begin_file_operation_arm, nullptr},
    {"native_select_save_target", CommandKind::Task, nullptr, core::files::select_save_target_task},
    {"native_commit_save", CommandKind::Task, nullptr, core::files::commit_save_task},
    {"native_cancel_file_operation", CommandKind::Inline, cancel_file_operation_arm, nullptr},
    {"native_pick_images", CommandKind::Task, nullptr, core::files::pick_images_task},
    {"native_read_selected_image", CommandKind::Inline, read_selected_image_arm, nullptr},
    {"native_print_capabilities", CommandKind::Inline, print_capabilities_arm, nullptr},
    {"native_select_print_settings", CommandKind::Task, nullptr, core::print::select_print_settings_task},
    {"native_commit_print", CommandKind::Task, nullptr, core::print::commit_print_task},
    {"native_cancel_print", CommandKind::Inline, cancel_print_arm, nullptr},
    {"native_lan_capabilities", CommandKind::Inline, lan_capabilities_arm, nullptr},
    {"native_lan_begin", CommandKind::Task, nullptr, core::lan::native_lan_begin},
    {"native_lan_discover", CommandKind::Task, nullptr, core::lan::native_lan_discover},
    {"native_lan_manual_target", CommandKind::Task, nullptr, core::lan::native_lan_manual_target},
    {"native_lan_probe", CommandKind::Task, nullptr, core::lan::native_lan_probe},
    {"native_lan_cancel", CommandKind::Inline, lan_cancel_arm, nullptr},
    {"native_export_capabilities", CommandKind::Task, nullptr,
     core::native_export::native_export_capabilities},
    {"native_export_begin", CommandKind::Task, nullptr, core::native_export::native_export_begin},
    {"native_export_prepare", CommandKind::Task, nullptr, core::native_export::native_export_prepare},
    {"native_export_status", CommandKind::Task, nullptr, core::native_export::native_export_status},
    {"native_export_present", CommandKind::Task, nullptr, core::native_export::native_export_present},
    {"native_export_cancel", CommandKind::Task, nullptr, core::native_export::native_export_cancel},
    {"native_share_capabilities", CommandKind::Task, nullptr, core::native_export::native_share_capabilities},
    {"native_share_begin", CommandKind::Task, nullptr, core::native_export::native_share_begin},
    {"native_share_prepare", CommandKind::Task, nullptr, core::native_export::native_share_prepare},
    {"native_share_status", CommandKind::Task, nullptr, core::native_export::native_share_status},
    {"native_share_present", CommandKind::Task, nullptr, core::native_export::native_share_present},
    {"native_share_cancel", CommandKind::Task, nullptr, core::native_export::native_share_cancel},
}};

}  // namespace

// Refers to the constant table itself, so the reference stays valid for the whole run and nothing
// is copied.
const std::array<CommandRow, 29>& command_table() {
    return kCommands;
}

bool dispatch_command(Invoke call) {
    // This is a view, so it is not used again once call has been moved into a task.
    const std::string_view name = call.message.command;
    // At most 29 comparisons of short names, in table order: exact length and bytes, no folding.
    for (const CommandRow& row : kCommands) {
        if (row.name.size() != name.size() || row.name != name) continue;
        if (row.kind == CommandKind::Inline) {
            // The arm borrows call from this frame, which works because it answers before
            // returning.
            row.run_inline(call);
            return true;
        }
        // The runtime is fetched first because the next statement moves call away, and
        // call.message.app with it.
        auto& runtime = call.message.app->runtime();
        runtime.spawn(row.run_task(std::move(call)));
        return true;
    }
    // No row matched, and call has been neither answered nor moved.
    return false;
}

// Each broker is registered under its own type, the same type that the arms pass to
// run_inline_command as State.
void manage_brokers(shell::Builder& builder) {
    builder.manage(std::make_shared<core::NativeFileBroker>());
    builder.manage(std::make_shared<core::NativePrintBroker>());
    {
        // Both platform scopes are filled in before the broker is shared, each with flags from its
        // own new_broker_flags call.
        auto lan = std::make_shared<core::NativeLanBroker>();
        lan->ios_scope =
            std::make_shared<core::lan::IosScopeRecord>(core::lan::IosScopeRecord{core::new_broker_flags()});
        lan->android_scope = std::make_shared<core::lan::AndroidScopeRecord>(
            core::lan::AndroidScopeRecord{core::new_broker_flags()});
        builder.manage(std::move(lan));
    }
    {
        // The record gets its flags before it is moved into the broker; after that move the local
        // pointer is empty.
        auto record = std::make_shared<core::ExportRecord>();
        record->flags = core::new_broker_flags();
        builder.manage(
            std::make_shared<core::NativeExportBroker>(core::NativeExportBroker{std::move(record)}));
    }
}

}  // namespace quillora::app
