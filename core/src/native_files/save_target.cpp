#include "core/src/native_files/save_target.h"

#include "core/src/native_files/command_result.h"
#include "core/src/native_files/file_messages.h"
#include "core/src/native_files/file_rules.h"
#include "core/src/native_files/panel_wait.h"
#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"

namespace quillora::core::files {

namespace {

Json selection(std::string_view status, const std::string& operation_id, Json ticket, Json name) {
    Json s = Json::object();
    s["status"] = status;
    s["operationId"] = operation_id;
    s["ticket"] = std::move(ticket);
    s["name"] = std::move(name);
    return s;
}

struct Selected {
    std::string ticket;
    std::string name;
};
struct Dropped {};  // the operation ended meanwhile: a "cancelled" selection

// Splits an absolute path into its folder and its last component, Path-style: trailing slashes
// do not count, and "." or ".." is no file name.
std::optional<std::pair<std::string, std::string>> split_path(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string name(path.substr(slash + 1));
    std::string folder(slash == 0 ? "/" : path.substr(0, slash));
    return std::pair{std::move(folder), std::move(name)};
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

// The checks and the record of the target, under the broker lock.
std::expected<std::variant<Selected, Dropped>, Failure> accept_target(NativeFileBroker& broker,
                                                                      const FileOperationHandle& op,
                                                                      const std::string& path,
                                                                      SaveKind kind) {
    auto guard = lock_file_broker(broker);
    if (!guard) return std::unexpected(guard.error());
    if (!is_current_file_operation(broker, op)) return Dropped{};
    if (broker.current->stage != FileOperationStage::WindowClaimed)
        return std::unexpected(msg::kSaveStageInvalid);

    const auto parts = split_path(path);
    if (!parts || parts->second.empty() || parts->second == "." || parts->second == ".." ||
        !ops::is_valid_utf8(parts->second))
        return std::unexpected(msg::kChosenNameInvalid);
    const auto& [parent, name] = *parts;
    if (!validate_save_file_name(name, kind)) return std::unexpected(msg::kInvalidSaveName);
    // A final symbolic link counts as existing, even a dangling one; a failed look counts as nothing.
    if (broker.fs->lstat(path)) return std::unexpected(msg::kTargetExists);
    if (parent.empty()) return std::unexpected(msg::kFolderInvalid);
    auto folder = broker.fs->realpath(parent);
    if (!folder) return std::unexpected(msg::kFolderInaccessible);
    // The resolved path has no links left, so lstat sees the folder itself.
    auto st = broker.fs->lstat(*folder);
    if (!st || !S_ISDIR(st->st_mode)) return std::unexpected(msg::kNotAFolder);
    if (!is_current_file_operation(broker, op)) return Dropped{};

    SaveTarget target{
        .ticket = ops::new_uuid_v4(),
        .path = join(*folder, name),
        .folder = *folder,
        .name = name,
        .kind = kind,
        .folder_device = st->st_dev,
        .folder_inode = st->st_ino,
    };
    Selected selected{target.ticket, target.name};
    broker.current->save_target = std::move(target);
    broker.current->stage = FileOperationStage::SaveTargetSelected;
    return selected;
}

// The save panel to show. Built outside the coroutine: g++ 12 mishandles the lifetime of
// braced-list temporaries inside coroutine bodies.
auto save_panel(std::shared_ptr<shell::Window> window, const std::string& filename, SaveKind kind) {
    shell::SavePanelRequest request;
    request.title = std::string(msg::kSavePanelTitle);
    request.suggested_name = filename;
    request.extensions.emplace_back(save_kind_text(kind));
    return [window = std::move(window), request = std::move(request)](shell::FilePanels& panels,
                                                                      shell::SavePanelDone done) {
        panels.show_save(window.get(), request, std::move(done));
    };
}

}  // namespace

platform::Task<shell::CommandResult> select_save_target(shell::AppHandle app,
                                                        std::shared_ptr<shell::Window> window,
                                                        std::shared_ptr<NativeFileBroker> broker,
                                                        std::string operation_id, std::string generation,
                                                        std::string filename, SaveKind kind) {
    if (auto ok = require_main_window_for_files(window->label()); !ok) co_return refusal(ok.error());
    if (!validate_save_file_name(filename, kind)) co_return refusal(msg::kInvalidSaveName);

    auto claimed = claim_window_for_command(broker, operation_id, generation);
    if (!claimed) co_return refusal(claimed.error());
    auto& claim = claimed->claim;
    auto& token = claimed->token;
    // Every answer from here on but a successful selection drops the armed claim, which ends the
    // operation (after the lock above has gone).
    const FileOperationHandle& op = claim->operation();

    auto answer = co_await show_panel_and_wait<std::string>(app, *broker, op, std::move(token),
                                                            save_panel(window, filename, kind));
    if (!answer) co_return refusal(answer.error());
    if (!*answer) co_return selection("cancelled", operation_id, nullptr, nullptr);

    const auto path = local_path_of(**answer);
    if (!path) co_return refusal(msg::kNotLocalSaveTarget);
    auto accepted = accept_target(*broker, op, *path, kind);
    if (!accepted) co_return refusal(accepted.error());
    if (std::holds_alternative<Dropped>(*accepted))
        co_return selection("cancelled", operation_id, nullptr, nullptr);
    auto& selected = std::get<Selected>(*accepted);
    claim->disarm();
    co_return selection("selected", operation_id, selected.ticket, selected.name);
}

}  // namespace quillora::core::files
