// The file commands' shared state: the one current file operation of the application, its stage,
// its deadline and its cancellation, behind one mutex. The page never names a path: it begins an
// operation, asks for one system window on it, and consumes what the user picked by one-time
// tickets.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/ops/broker_mutex.h"
#include "core/src/ops/cancel_signal.h"
#include "core/src/ops/deadline.h"
#include "core/src/ops/used_ids.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace quillora::core {

namespace files {

enum class SaveKind : std::uint8_t { Pdf = 0, Csv = 1 };
inline std::string_view save_kind_text(SaveKind kind) {
    return kind == SaveKind::Pdf ? "pdf" : "csv";
}

enum class FileOperationStage : std::uint8_t {
    Begun = 0,
    WindowClaimed = 1,
    SaveTargetSelected = 2,
    ImagesSelected = 3,
    SaveTicketConsumed = 4,
};

// Where a document will be saved; the folder's identity is recorded so the commit can tell that
// it still writes into the very folder the user chose.
struct SaveTarget {
    std::string ticket;
    std::string path;    // folder + "/" + name
    std::string folder;  // resolved, no symbolic links
    std::string name;
    SaveKind kind = SaveKind::Pdf;
    dev_t folder_device = 0;
    ino_t folder_inode = 0;
};

struct PickedImage {
    std::string ticket;
    std::string name;
    std::string mime;
    std::size_t byte_length = 0;
    std::string sha256;
    std::vector<std::uint8_t> bytes;
};

// A copy of the current operation handed to a command or task. Holding one does not keep the
// operation current; the flag and the signal are shared with the broker's record.
struct FileOperationHandle {
    std::string operation_id;
    ops::Instant deadline;
    std::shared_ptr<std::atomic<bool>> cancelled;
    ops::CancelSignal cancel_signal;
    std::uint64_t generation = 0;
};

struct FileOperation {
    FileOperationHandle handle;
    std::optional<SaveTarget> save_target;
    std::unordered_map<std::string, PickedImage> images;
    FileOperationStage stage = FileOperationStage::Begun;
};

// Lives as long as a system file window is on screen (its completion owns it); the broker keeps
// only a weak reference, so a new window waits until the old one has really gone.
struct WindowClaimToken {};

}  // namespace files

struct NativeFileBroker : std::enable_shared_from_this<NativeFileBroker> {
    BrokerMutex lock;
    // Guarded by `lock`:
    std::uint64_t generation_counter = 0;
    ops::UsedOperationIds used_ids;
    std::optional<files::FileOperation> current;
    std::optional<std::weak_ptr<files::WindowClaimToken>> window_marker;

    // Fixed before the first command (tests put fakes here).
    std::shared_ptr<platform::Clock> clock = platform::steady_clock();
    std::shared_ptr<platform::FileSystem> fs = platform::posix_file_system();
    // When false, the commit goes straight to link + unlink (renameat2 answered ENOSYS once).
    std::atomic<bool> exclusive_rename_available{true};

    NativeFileBroker() = default;
    NativeFileBroker(const NativeFileBroker&) = delete;
    NativeFileBroker& operator=(const NativeFileBroker&) = delete;
    // Wakes the waiters of a current operation before it is freed.
    ~NativeFileBroker();
};

namespace files {

using Failure = std::string_view;  // one of the fixed texts of file_messages.h

std::expected<void, Failure> require_main_window_for_files(std::string_view label);
std::expected<BrokerGuard, Failure> lock_file_broker(NativeFileBroker& broker);

// The rest work on the locked broker.

bool file_operation_still_current(const platform::Clock& clock, const FileOperationHandle& op);
bool is_same_file_operation(const FileOperationHandle& a, const FileOperationHandle& b);
// Ends a current operation that was cancelled or reached its deadline.
void retire_expired_file_operation(NativeFileBroker& broker);
bool is_current_file_operation(NativeFileBroker& broker, const FileOperationHandle& op);
// The current operation with this id and generation text, as a handle.
std::expected<FileOperationHandle, Failure> check_file_operation(NativeFileBroker& broker,
                                                                 std::string_view operation_id,
                                                                 std::string_view generation);
bool window_still_closing(const NativeFileBroker& broker);
std::expected<std::pair<FileOperationHandle, std::shared_ptr<WindowClaimToken>>, Failure> claim_file_window(
    NativeFileBroker& broker, std::string_view operation_id, std::string_view generation);
// Sets the flag, wakes every waiter and frees the operation's target and images.
void close_file_operation(NativeFileBroker& broker);
bool cancel_file_operation_if_current(NativeFileBroker& broker, const FileOperationHandle& op);

// Begins an operation under the page's id; answers the new operation's handle.
std::expected<FileOperationHandle, Failure> begin_file_operation(NativeFileBroker& broker,
                                                                 std::string_view operation_id);
// Ends the operation at its cancellation or deadline, if it is still the current one then.
void spawn_file_operation_watchdog(const std::shared_ptr<NativeFileBroker>& broker, FileOperationHandle op);

// Held by a select or pick command from its window claim on. Dropped while armed, it ends the
// operation if that is still current; the command disarms it only on a successful selection.
// Never drop an armed claim while holding the broker lock.
class FileOperationClaim {
  public:
    FileOperationClaim(std::shared_ptr<NativeFileBroker> broker, FileOperationHandle op)
        : broker_(std::move(broker)), op_(std::move(op)) {}
    FileOperationClaim(const FileOperationClaim&) = delete;
    FileOperationClaim& operator=(const FileOperationClaim&) = delete;
    ~FileOperationClaim();

    const FileOperationHandle& operation() const { return op_; }
    void disarm() { armed_ = false; }

  private:
    std::shared_ptr<NativeFileBroker> broker_;
    FileOperationHandle op_;
    bool armed_ = true;
};

// Locks the broker and claims the operation's one system window for a select or pick command:
// from here on the command holds an armed claim and the token its panel's completion must own.
struct ClaimedWindow {
    std::unique_ptr<FileOperationClaim> claim;
    std::shared_ptr<WindowClaimToken> token;
};
std::expected<ClaimedWindow, Failure> claim_window_for_command(
    const std::shared_ptr<NativeFileBroker>& broker, std::string_view operation_id,
    std::string_view generation);

}  // namespace files
}  // namespace quillora::core
