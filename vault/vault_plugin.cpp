/*
 * Runs the page's vault calls as coroutines that check the caller and its arguments first, then do
 * the keyring work on the blocking pool under one mutex. vault_setup has to register the shared
 * state before a call can succeed, because run_command reads that state back from the message. A
 * known name travels from vault_invoke_handler through vault_dispatch and run_command to
 * run_locked. The steps under the mutex return an Outcome rather than answering, and run_locked
 * turns it into the resolver's answer once the mutex is free.
 */
#include "vault/vault_plugin.h"

#include <array>
#include <variant>

#include "plugins/editions.h"
#include "shell/readers.h"
#include "vault/keychain_backend.h"
#include "vault/vault_record.h"

namespace quillora::vault {
namespace {

enum class Command { Status, Get, Put, Delete };

constexpr std::array<std::pair<std::string_view, Command>, 4> kCommands = {{
    {"vault_status", Command::Status},
    {"vault_get", Command::Get},
    {"vault_put", Command::Put},
    {"vault_delete", Command::Delete},
}};

// The match is exact and case-sensitive. An empty result is how both the invoke handler and the
// dispatcher recognise a name that is not theirs.
std::optional<Command> command_named(std::string_view name) {
    for (const auto& [text, command] : kCommands)
        if (name == text) return command;
    return std::nullopt;
}

// Part of the item's account, which becomes "prod|<role>". Changing it would leave items already
// stored under the old account unfound.
constexpr std::string_view kEnv = "prod";
constexpr std::string_view kMainWindow = "main";

// What a command's locked part ends with: a plain answer, the record that vault_get answers
// (written out after the lock is released), or a refusal.
using Outcome = std::variant<Json, Record, VaultErrorCode>;

// For example {"state":"absent","backend":"keychain"}. The state is a normal answer, not an error,
// so the page can tell these cases apart without a rejection.
Json status_response(std::string_view state, BackendKind kind) {
    return Json{{"state", state}, {"backend", backend_kind_text(kind)}};
}

// A failed read, after which vault_status and vault_get agree on everything but locked.
VaultErrorCode read_failure(VaultState& state, BackendErrorKind kind) {
    // Only Corrupt has a side effect: the undecodable item is deleted, so if that succeeds the
    // next read answers absent instead of failing again. Denied and Other share the answer below.
    switch (kind) {
        case BackendErrorKind::Locked:
            return VaultErrorCode::Locked;
        case BackendErrorKind::Corrupt:
            (void)state.backend->delete_item(*state.identity);  // its own failure changes nothing
            return VaultErrorCode::Corrupt;
        case BackendErrorKind::Denied:
        case BackendErrorKind::Other:
            break;
    }
    return VaultErrorCode::Denied;
}

// Only a locked keyring keeps its own code, since the user can unlock it and try again. Denied,
// Corrupt and Other all become write_failed.
VaultErrorCode write_failure(BackendErrorKind kind) {
    return kind == BackendErrorKind::Locked ? VaultErrorCode::Locked : VaultErrorCode::WriteFailed;
}

Outcome vault_status(VaultState& state) {
    const BackendKind kind = state.backend->kind();
    GetResult item = state.backend->get(*state.identity);
    if (!item) {
        // Handled before read_failure because a locked keyring is a state to report here, while
        // vault_get rejects with the locked code.
        if (item.error() == BackendErrorKind::Locked) return status_response("locked", kind);
        return read_failure(state, item.error());
    }
    // Two layers are unwrapped: the expected says whether the read worked, the optional inside it
    // whether an item exists.
    if (!*item) return status_response("absent", kind);
    // Present; the content is not looked at, so an unreadable item still counts.
    release_secret(**item);
    return status_response("present", kind);
}

Outcome vault_get(VaultState& state) {
    GetResult item = state.backend->get(*state.identity);
    if (!item) return read_failure(state, item.error());
    if (!*item) return VaultErrorCode::Absent;
    std::optional<Record> record;
    {
        // Moved into a scope of its own so the raw text is released before the record is judged
        // and before the backend is called again.
        SecretBuffer bytes = std::move(**item);
        // An empty or oversized item is never parsed. The record then stays empty and takes the
        // same corrupt path as text that fails to parse.
        if (!bytes.empty() && bytes.size() <= kMaxRecordBytes) record = read_vault_record(bytes.bytes());
        release_secret(bytes);
    }
    // The parser accepts other version numbers and does not apply the id rule, so both are checked
    // here. A record with v 2 is therefore deleted and answered as corrupt, just like broken JSON.
    if (!record || record->v != kRecordVersion || !is_valid_id(record->user_id) ||
        !is_valid_id(record->school_id)) {
        // Drops the parsed token before the keyring call, which may block.
        record.reset();
        (void)state.backend->delete_item(*state.identity);
        return VaultErrorCode::Corrupt;
    }
    // The move has to be explicit: *record is not a plain local name, so without it the return
    // would try to copy the record and its token.
    return std::move(*record);
}

Outcome vault_put(VaultState& state, PutArgs args, std::uint64_t saved_at) {
    // read_put_args has applied the token rule but not the id rule. A bad id is refused before the
    // backend is touched, so an item stored earlier stays as it was.
    if (!is_valid_id(args.user_id) || !is_valid_id(args.school_id)) return VaultErrorCode::WriteFailed;
    const Record record{kRecordVersion, std::move(args.token), std::move(args.user_id),
                        std::move(args.school_id), saved_at};
    SecretBuffer text = write_vault_record(record);
    // The same limit vault_get applies, so nothing is stored that it would later delete as
    // corrupt. Valid input stays below it: 8192 token bytes, two ids of at most 512 bytes at six
    // each, and 128 spare make 14464.
    if (text.size() > kMaxRecordBytes) return VaultErrorCode::WriteFailed;
    const PutResult stored = state.backend->put(*state.identity, text.bytes());
    release_secret(text);
    if (!stored) return write_failure(stored.error());
    return Json{{"ok", true}};
}

Outcome vault_delete(VaultState& state) {
    const DeleteResult removed = state.backend->delete_item(*state.identity);
    // A missing item is not a failure: it answers ok with existed false.
    if (!removed) return write_failure(removed.error());
    return Json{{"ok", true}, {"existed", *removed}};
}

Outcome run_locked_steps(Command command, VaultState& state, std::optional<PutArgs>& put_args,
                         std::uint64_t saved_at) {
    // An identifier that names no edition leaves both unset. Status still resolves, with backend
    // "none", while the other commands are rejected.
    if (!state.identity || !state.backend) {
        if (command == Command::Status) return status_response("unsupported", BackendKind::None);
        return VaultErrorCode::Unsupported;
    }
    switch (command) {
        case Command::Status:
            return vault_status(state);
        case Command::Get:
            return vault_get(state);
        case Command::Put:
            // put_args is filled here because run_command starts a put only after its arguments
            // have been read.
            return vault_put(state, std::move(*put_args), saved_at);
        case Command::Delete:
            return vault_delete(state);
    }
    return VaultErrorCode::Unsupported;
}

// From the lock to the answer. Runs on the blocking pool: the keyring calls block.
void run_locked(Command command, VaultState& state, std::optional<PutArgs>& put_args, std::uint64_t saved_at,
                shell::Resolver& resolver) {
    // Also the answer when the lock is already poisoned, since the steps are then skipped.
    Outcome outcome = VaultErrorCode::WriteFailed;
    {
        // The poisoned flag is read and written only while this mutex is held. The scope ends
        // before the answer is written, so the next command need not wait for that.
        std::lock_guard guard(state.lock.mutex);
        if (!state.lock.poisoned) {
            try {
                outcome = run_locked_steps(command, state, put_args, saved_at);
            } catch (...) {
                // An exception may have left the keyring work half done, so later commands, status
                // included, stop reaching the backend.
                state.lock.poisoned = true;
                outcome = VaultErrorCode::WriteFailed;
            }
        }
    }
    if (auto* code = std::get_if<VaultErrorCode>(&outcome)) {
        resolver.reject(write_vault_error(*code));
    } else if (auto* record = std::get_if<Record>(&outcome)) {
        SecretBuffer text = write_get_response(*record);
        // From here the answer belongs to the shell, which carries it to the page.
        resolver.resolve_json_text(std::string(text.view()));
        release_secret(text);
    } else {
        resolver.resolve(std::get<Json>(outcome));
    }
}

// The call is taken by value so that it lives in the coroutine frame. The resolver and payload
// references below point into it and must stay valid across the suspension.
platform::Task<void> run_command(Command command, shell::Invoke call) {
    shell::Resolver& resolver = call.resolver;
    auto window = shell::read_window(call.message);
    if (!window) {
        resolver.reject(window.error());
        co_return;
    }
    auto state = shell::read_state<VaultState>(call.message);
    if (!state) {
        resolver.reject(state.error());
        co_return;
    }
    // The window and the arguments are checked before the lock, so a refused call never waits.
    if ((*window)->label() != kMainWindow) {
        resolver.reject(write_vault_error(VaultErrorCode::Denied));
        co_return;
    }
    const std::string& payload = call.message.args.raw();
    // Stays empty for the commands without arguments. A malformed put is answered write_failed,
    // while unexpected arguments to the others are answered denied.
    std::optional<PutArgs> put_args;
    std::uint64_t saved_at = 0;
    if (command == Command::Put) {
        put_args = read_put_args(payload);
        if (!put_args) {
            resolver.reject(write_vault_error(VaultErrorCode::WriteFailed));
            co_return;
        }
        // The time of the call, not of the write.
        saved_at = saved_at_of((*state)->wall_clock());
    } else if (!check_no_args(payload)) {
        resolver.reject(write_vault_error(VaultErrorCode::Denied));
        co_return;
    }
    VaultState& vault = **state;
    // Capturing by reference works because the frame holding these locals stays suspended until
    // the blocking work is done.
    co_await call.message.app->runtime().blocking(
        [&] { run_locked(command, vault, put_args, saved_at, resolver); });
}

}  // namespace

std::string_view vault_error_text(VaultErrorCode code) {
    switch (code) {
        case VaultErrorCode::Absent:
            return "absent";
        case VaultErrorCode::Locked:
            return "locked";
        case VaultErrorCode::Denied:
            return "denied";
        case VaultErrorCode::Corrupt:
            return "corrupt";
        case VaultErrorCode::WriteFailed:
            return "write_failed";
        case VaultErrorCode::Unsupported:
            break;
    }
    return "unsupported";
}

Json write_vault_error(VaultErrorCode code) {
    return Json{{"code", vault_error_text(code)}};
}

// VaultIdentity keeps the role as a view, so the text behind it has to outlive the plugin's state.
std::optional<std::string_view> role_for_identifier(std::string_view identifier) {
    if (const auto edition = plugins::edition_for(identifier)) return edition->vault_role;
    return std::nullopt;
}

std::uint64_t saved_at_of(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    // A negative count cast to unsigned would wrap to a huge time. From here on the cast's
    // truncation is rounding down: 1.9 ms gives 1.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::expected<void, std::string> vault_setup(const shell::AppHandle& app, const VaultOptions& options) {
    auto state = std::make_shared<VaultState>();
    const std::string& identifier = app->context().config.identifier;
    // Identity and backend are set together or not at all. The state is registered either way, so
    // an unknown identifier gets unsupported answers instead of a missing state.
    if (const auto role = role_for_identifier(identifier)) {
        state->identity = VaultIdentity{std::string(identifier), kEnv, *role};
        state->backend = std::make_unique<KeychainBackend>(options.keychain());
    }
    state->wall_clock = options.wall_clock;
    app->manage_once(std::move(state));
    return {};
}

bool vault_invoke_handler(shell::Invoke call) {
    // The call is moved only in this branch, so its resolver is still usable for the refusal
    // below.
    if (command_named(call.message.command)) return vault_dispatch(std::move(call));
    call.resolver.reject(write_vault_error(VaultErrorCode::Unsupported));
    return true;
}

bool vault_dispatch(shell::Invoke call) {
    const auto command = command_named(call.message.command);
    // On false nothing has been answered, so the caller has to do that.
    if (!command) return false;
    // Taken before the call is moved into the task, after which call.message must not be read.
    platform::Runtime& runtime = call.message.app->runtime();
    runtime.spawn(run_command(*command, std::move(call)));
    return true;
}

// The options move into the setup closure and are used when the hook runs. The Json argument is
// ignored.
shell::Plugin vault_plugin(VaultOptions options) {
    return shell::Plugin{"vault", std::nullopt, vault_invoke_handler,
                         [options = std::move(options)](const shell::AppHandle& app, const Json*) {
                             return vault_setup(app, options);
                         }};
}

}  // namespace quillora::vault
