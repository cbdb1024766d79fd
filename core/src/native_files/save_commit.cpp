#include "core/src/native_files/save_commit.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <span>
#include <system_error>
#include <vector>

#include "core/src/native_files/command_result.h"
#include "core/src/native_files/file_messages.h"
#include "core/src/native_files/file_rules.h"
#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"
#include "core/src/system_sha256.h"
#include "platform/base64.h"

namespace quillora::core::files {

namespace {

constexpr int kMaxTemporaryNames = 65'536;

struct Written {
    std::size_t length = 0;
    std::string sha256;
};

// The temporary sibling: removed (unlink, then close) unless it was given its final name.
class TemporaryFile {
  public:
    TemporaryFile(platform::FileSystem& fs, int dir, std::string name, platform::UniqueFd fd)
        : fs_(fs), dir_(dir), name_(std::move(name)), fd_(std::move(fd)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!named_) (void)fs_.unlink(dir_, name_);
    }
    int fd() const { return fd_.get(); }
    const std::string& name() const { return name_; }
    void mark_named() { named_ = true; }

  private:
    platform::FileSystem& fs_;
    int dir_;
    std::string name_;
    platform::UniqueFd fd_;
    bool named_ = false;
};

std::string temporary_name() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[::arc4random_uniform(sizeof kAlphabet - 1)]);
    return name;
}

std::expected<TemporaryFile, Failure> create_temporary(platform::FileSystem& fs, int dir) {
    for (int attempt = 0; attempt < kMaxTemporaryNames; ++attempt) {
        std::string name = temporary_name();
        auto fd = platform::retry_eintr(
            [&] { return fs.openat(dir, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600); });
        if (fd)
            return std::expected<TemporaryFile, Failure>(std::in_place, fs, dir, std::move(name),
                                                         std::move(*fd));
        if (fd.error() != EEXIST) break;
    }
    return std::unexpected(msg::kTempCreateFailed);
}

// Gives the temporary file the target name without replacing anything: renameat2 with
// RENAME_NOREPLACE, or link + unlink where the kernel or the file system lacks it.
bool give_final_name(NativeFileBroker& broker, int dir, const std::string& from, const std::string& to) {
    auto& fs = *broker.fs;
    if (broker.exclusive_rename_available.load()) {
        auto renamed = fs.rename_noreplace(dir, from, to);
        if (renamed) return true;
        if (renamed.error() == ENOSYS) {
            broker.exclusive_rename_available.store(false);
        } else if (renamed.error() != EINVAL) {
            return false;
        }
    }
    if (!fs.link(dir, from, to)) return false;
    (void)fs.unlink(dir, from);
    return true;
}

// Reads the file back from where the descriptor stands and compares it with what was written,
// a chunk at a time: up to one byte more than was written (so a file that grew meanwhile reads as
// different), and never more than the largest document and one byte. The content stays in memory
// once.
std::expected<bool, int> read_back_equals(platform::FileSystem& fs, int fd,
                                          std::span<const std::uint8_t> written) {
    constexpr std::size_t kChunk = 1 << 20;
    const std::size_t limit = std::min(written.size() + 1, kMaxFileBytes + 1);
    std::vector<std::uint8_t> chunk(std::min(kChunk, limit));
    std::size_t total = 0;
    bool same = true;
    while (total < limit) {
        const std::size_t want = std::min(chunk.size(), limit - total);
        auto got = platform::read_up_to(fs, fd, std::span(chunk).first(want));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        if (total + *got > written.size() || std::memcmp(chunk.data(), written.data() + total, *got) != 0)
            same = false;
        total += *got;
        if (*got < want) break;
    }
    return same && total == written.size();
}

struct FreeDeleter {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// Room for a decoded document, uninitialised. A large one sits on 2 MiB boundaries and asks for
// huge pages, so its first touch is a few faults, not one per 4 KiB page.
std::unique_ptr<std::uint8_t[], FreeDeleter> document_buffer(std::size_t size) {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (size < kHugePage)
        return std::unique_ptr<std::uint8_t[], FreeDeleter>(
            static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1))));
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, rounded));
    if (p != nullptr) (void)::madvise(p, rounded, MADV_HUGEPAGE);
    return std::unique_ptr<std::uint8_t[], FreeDeleter>(p);
}

// content_is_valid, on a few threads for a large CSV. Both of its checks (no NUL, well-formed UTF-8)
// hold for the whole exactly when they hold for each slice cut just before a byte that starts a
// character; a cut moved back past three continuation bytes starts a slice that fails, as the whole
// does.
bool content_is_valid_in_slices(std::span<const std::uint8_t> bytes, SaveKind kind) {
    constexpr std::size_t kMinSlice = std::size_t{1} << 22;
    constexpr std::size_t kMaxSlices = 4;
    const std::size_t slices = std::min(kMaxSlices, bytes.size() / kMinSlice);
    if (kind != SaveKind::Csv || slices < 2) return content_is_valid(bytes, kind);
    std::vector<std::size_t> cuts{0};
    for (std::size_t k = 1; k < slices; ++k) {
        std::size_t cut = bytes.size() / slices * k;
        for (int back = 0; back < 3 && (bytes[cut] & 0xC0) == 0x80; ++back) --cut;
        cuts.push_back(cut);
    }
    cuts.push_back(bytes.size());
    const auto slice = [&](std::size_t k) { return bytes.subspan(cuts[k], cuts[k + 1] - cuts[k]); };
    std::vector<std::future<bool>> others;
    try {
        for (std::size_t k = 1; k < slices; ++k)
            others.push_back(
                std::async(std::launch::async, [&, k] { return content_is_valid(slice(k), kind); }));
    } catch (const std::system_error&) {
    }
    bool ok = content_is_valid(slice(0), kind);
    for (std::size_t k = others.size() + 1; k < slices; ++k) ok = content_is_valid(slice(k), kind) && ok;
    for (auto& other : others) ok = other.get() && ok;
    return ok;
}

// Steps after the ticket was spent; the caller ends the operation whatever this answers.
std::expected<Written, Failure> write_document(NativeFileBroker& broker, const FileOperationHandle& op,
                                               const SaveTarget& target, std::string_view base64) {
    auto& fs = *broker.fs;
    if (base64.size() > kMaxBase64Bytes) return std::unexpected(msg::kBase64TooLong);
    const auto decoded_size = platform::base64_decoded_size(base64);
    if (!decoded_size) return std::unexpected(msg::kBase64Invalid);
    // Left uninitialised: the decoder writes every byte, and its threads take the page faults.
    const auto buffer = document_buffer(*decoded_size);
    if (!buffer) throw std::bad_alloc();
    const std::span<const std::uint8_t> bytes(buffer.get(), *decoded_size);
    if (!platform::base64_decode_into(base64, std::span(buffer.get(), *decoded_size)))
        return std::unexpected(msg::kBase64Invalid);
    if (bytes.empty() || bytes.size() > kMaxFileBytes) return std::unexpected(msg::kContentSize);
    if (!content_is_valid_in_slices(bytes, target.kind)) return std::unexpected(msg::kContentInvalid);
    // The digest is computed beside the write and the syncs, which mostly wait on the disk (here,
    // when no thread can be had for it).
    std::future<std::string> digest;
    try {
        digest = std::async(std::launch::async, [&bytes] { return sha256_hex(bytes); });
    } catch (const std::system_error&) {
    }

    // The folder must still be the one the user chose: same resolved path, and the descriptor we
    // write through must be that very directory (not a link or another folder swapped in).
    auto resolved = fs.realpath(target.folder);
    if (!resolved || *resolved != target.folder) return std::unexpected(msg::kFolderChanged);
    auto dir = fs.open(target.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!dir) return std::unexpected(msg::kFolderChanged);
    auto dir_st = fs.fstat(dir->get());
    if (!dir_st || dir_st->st_dev != target.folder_device || dir_st->st_ino != target.folder_inode)
        return std::unexpected(msg::kFolderChanged);

    if (fs.lstatat(dir->get(), target.name)) return std::unexpected(msg::kTargetAppeared);
    if (!file_operation_still_current(*broker.clock, op)) return std::unexpected(msg::kEndedBeforeWrite);

    auto temp = create_temporary(fs, dir->get());
    if (!temp) return std::unexpected(temp.error());
    // A slice at a time, each handed to writeback as soon as it is in the page cache, so the full
    // sync below mostly waits for the last slice only.
    constexpr std::size_t kWriteSlice = std::size_t{4} << 20;
    for (std::size_t at = 0; at < bytes.size(); at += kWriteSlice) {
        const auto slice = bytes.subspan(at, std::min(kWriteSlice, bytes.size() - at));
        if (!platform::write_all(fs, temp->fd(), slice)) return std::unexpected(msg::kWriteFailed);
        fs.start_writeback(temp->fd(), off_t(at), off_t(slice.size()));
    }
    if (!platform::retry_eintr([&] { return fs.full_sync(temp->fd()); }))
        return std::unexpected(msg::kSyncFailed);
    if (!file_operation_still_current(*broker.clock, op)) return std::unexpected(msg::kEndedBeforeRename);
    if (!give_final_name(broker, dir->get(), temp->name(), target.name))
        return std::unexpected(msg::kRenameFailed);
    temp->mark_named();
    // The new name is only durable once the folder is; a failure here changes nothing we report.
    (void)platform::retry_eintr([&] { return fs.full_sync(dir->get()); });

    if (!fs.seek(temp->fd(), 0, SEEK_SET)) return std::unexpected(msg::kReadBackFailed);
    auto same = read_back_equals(fs, temp->fd(), bytes);
    if (!same) return std::unexpected(msg::kReadBackFailed);
    if (!*same) return std::unexpected(msg::kVerifyFailed);
    return Written{bytes.size(), digest.valid() ? digest.get() : sha256_hex(bytes)};
}

}  // namespace

shell::CommandResult commit_save(std::string_view window_label, NativeFileBroker& broker,
                                 std::string_view operation_id, std::string_view generation,
                                 std::string_view ticket, std::string_view content_base64) {
    if (auto ok = require_main_window_for_files(window_label); !ok) return refusal(ok.error());
    auto guard = lock_file_broker(broker);
    if (!guard) return refusal(guard.error());
    auto op = check_file_operation(broker, operation_id, generation);
    if (!op) return refusal(op.error());
    retire_expired_file_operation(broker);
    if (!broker.current || !is_same_file_operation(broker.current->handle, *op) ||
        broker.current->stage != FileOperationStage::SaveTargetSelected)
        return refusal(msg::kSaveEnded);
    if (!ops::is_uuid_v4(ticket)) return refusal(msg::kSaveTicketInvalid);
    auto& slot = broker.current->save_target;
    if (!slot || !ops::strings_equal(slot->ticket, ticket)) return refusal(msg::kSaveTicketInvalid);

    // The ticket is spent: whatever happens next, this operation ends before the answer.
    const SaveTarget target = std::move(*slot);
    slot.reset();
    broker.current->stage = FileOperationStage::SaveTicketConsumed;
    auto written = write_document(broker, *op, target, content_base64);
    cancel_file_operation_if_current(broker, *op);
    if (!written) return refusal(written.error());

    Json receipt = Json::object();
    receipt["status"] = "saved";
    receipt["operationId"] = op->operation_id;
    receipt["name"] = target.name;
    receipt["byteLength"] = written->length;
    receipt["sha256"] = written->sha256;
    return receipt;
}

}  // namespace quillora::core::files
