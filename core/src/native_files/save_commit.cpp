#include "core/src/native_files/save_commit.h"

#include <fcntl.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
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
#include "platform/huge_pages.h"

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
    platform::advise_huge_pages(p, rounded);
    return std::unique_ptr<std::uint8_t[], FreeDeleter>(p);
}

// The text is decoded, checked and hashed as one pipeline over chunks of 1 MiB of text: a few
// threads each take the next chunk, decode it and (for a CSV) check it while it is still in their
// cache, and one more thread hashes the chunks in order as each is ready, so the digest no longer
// waits for the whole decode. A chunk of the text decodes alone exactly when it does inside the
// whole: a chunk other than the last that ends in padding has a shorter decoded length than its
// room, and is refused.
//
// The CSV checks run on the pieces csv_piece_start and csv_piece_end cut.
class DecodePipeline {
  public:
    DecodePipeline(std::string_view text, std::span<std::uint8_t> out, bool check_csv)
        : text_(text),
          out_(out),
          check_csv_(check_csv),
          chunks_((text.size() + kChunkText - 1) / kChunkText),
          done_(new std::atomic<bool>[chunks_]()) {}
    DecodePipeline(const DecodePipeline&) = delete;
    DecodePipeline& operator=(const DecodePipeline&) = delete;
    // A refusal after the decode need not wait for the whole digest.
    ~DecodePipeline() { stop_.store(true); }

    // More than one chunk: worth the threads, and the early write.
    bool large() const { return chunks_ >= 2; }

    // Decodes (and checks) every chunk; then base64_ok() and csv_ok() tell. With a file `fd`, this
    // thread writes each chunk to it in order once it is decoded and checked, until a chunk fails
    // either or a write fails; then written() tells whether all of it is in the file.
    void run(platform::FileSystem* fs = nullptr, int fd = -1) {
        if (!large()) {
            work();
            return;
        }
        try {
            digest_ = std::async(std::launch::async, [this] { return hash_in_order(); });
        } catch (const std::system_error&) {
        }
        try {
            for (std::size_t k = fd >= 0 ? 0 : 1; k < kThreads; ++k)
                workers_.push_back(std::async(std::launch::async, [this] { work(); }));
        } catch (const std::system_error&) {
        }
        if (fd >= 0) {
            write_in_order(*fs, fd);
        } else {
            work();  // this thread takes chunks too, and all that are left where no thread could be had
        }
        for (auto& w : workers_) w.get();
        if (check_csv_ && csv_ok_.load())
            for (std::size_t i = 0; i + 1 < chunks_; ++i) {
                const std::size_t from = piece_end(i);
                if (!content_is_valid(out_.subspan(from, piece_start(i + 1) - from), SaveKind::Csv))
                    csv_ok_.store(false);
            }
    }
    bool written() const { return written_; }
    bool base64_ok() const { return base64_ok_.load(); }
    bool csv_ok() const { return csv_ok_.load(); }
    // The digest of the decoded bytes, once run() has returned.
    std::string digest() { return digest_.valid() ? digest_.get() : sha256_hex(out_); }

  private:
    static constexpr std::size_t kChunkText = std::size_t{1} << 20;
    static constexpr std::size_t kChunkBytes = kChunkText / 4 * 3;
    static constexpr std::size_t kThreads = 4;

    std::size_t chunk_begin(std::size_t i) const { return i * kChunkBytes; }
    std::size_t chunk_end(std::size_t i) const {
        return i + 1 == chunks_ ? out_.size() : (i + 1) * kChunkBytes;
    }
    std::size_t piece_start(std::size_t i) const { return csv_piece_start(out_, chunk_begin(i)); }
    std::size_t piece_end(std::size_t i) const { return csv_piece_end(out_, chunk_end(i)); }

    void work() {
        while (work_one()) {
        }
    }
    // Takes the next chunk, if any is left.
    bool work_one() {
        {
            const std::size_t i = next_.fetch_add(1);
            if (i >= chunks_) return false;
            const std::size_t b = chunk_begin(i);
            const auto text = text_.substr(i * kChunkText, kChunkText);
            if (!platform::base64_decode_into(text, out_.subspan(b, chunk_end(i) - b))) {
                base64_ok_.store(false);
            } else if (check_csv_) {
                const std::size_t from = piece_start(i);
                if (!content_is_valid(out_.subspan(from, piece_end(i) - from), SaveKind::Csv))
                    csv_ok_.store(false);
            }
            done_[i].store(true, std::memory_order_release);
            done_[i].notify_all();
        }
        return true;
    }

    // Each slice of 4 MiB is handed to writeback as soon as it is in the page cache, so the full
    // sync mostly waits for the last slice only. Waiting for a chunk, this thread decodes one
    // itself (all of them where no thread could be had).
    void write_in_order(platform::FileSystem& fs, int fd) {
        constexpr std::size_t kWritebackSlice = std::size_t{4} << 20;
        std::size_t handed = 0;
        bool ok = true;
        for (std::size_t i = 0; i < chunks_ && ok; ++i) {
            while (!done_[i].load(std::memory_order_acquire))
                if (!work_one()) done_[i].wait(false, std::memory_order_acquire);
            const std::size_t b = chunk_begin(i), e = chunk_end(i);
            ok = base64_ok_.load() && csv_ok_.load() && platform::write_all(fs, fd, out_.subspan(b, e - b));
            if (ok && (e - handed >= kWritebackSlice || e == out_.size())) {
                fs.start_writeback(fd, off_t(handed), off_t(e - handed));
                handed = e;
            }
        }
        written_ = ok;
        work();
    }

    std::string hash_in_order() {
        Sha256Stream stream;
        for (std::size_t i = 0; i < chunks_; ++i) {
            done_[i].wait(false, std::memory_order_acquire);
            if (stop_.load()) return {};
            stream.update(out_.subspan(chunk_begin(i), chunk_end(i) - chunk_begin(i)));
        }
        return hex_lower(stream.finish());
    }

    std::string_view text_;
    std::span<std::uint8_t> out_;
    bool check_csv_;
    std::size_t chunks_;
    std::unique_ptr<std::atomic<bool>[]> done_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> base64_ok_{true};
    std::atomic<bool> csv_ok_{true};
    std::atomic<bool> stop_{false};
    bool written_ = false;
    // Last, so that they are joined before anything they use goes.
    std::future<std::string> digest_;
    std::vector<std::future<void>> workers_;
};

// The folder must still be the one the user chose: same resolved path, and the descriptor we write
// through must be that very directory (not a link or another folder swapped in).
std::expected<platform::UniqueFd, Failure> open_chosen_folder(platform::FileSystem& fs,
                                                              const SaveTarget& target) {
    auto resolved = fs.realpath(target.folder);
    if (!resolved || *resolved != target.folder) return std::unexpected(msg::kFolderChanged);
    auto dir = fs.open(target.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!dir) return std::unexpected(msg::kFolderChanged);
    auto dir_st = fs.fstat(dir->get());
    if (!dir_st || dir_st->st_dev != target.folder_device || dir_st->st_ino != target.folder_inode)
        return std::unexpected(msg::kFolderChanged);
    return std::move(*dir);
}

// A file with no name in the chosen folder for the early write, or none (the folder changed, or
// its file system has no such files): then the named temporary is made after the checks.
platform::UniqueFd open_unnamed_in_chosen_folder(platform::FileSystem& fs, const SaveTarget& target) {
    auto dir = open_chosen_folder(fs, target);
    if (!dir) return {};
    auto fd = platform::retry_eintr([&] { return fs.open_unnamed(dir->get()); });
    if (!fd) return {};
    return std::move(*fd);
}

// Reads the file back where it now has its name and compares it with what was written.
std::expected<void, Failure> verify_read_back(platform::FileSystem& fs, int fd,
                                              std::span<const std::uint8_t> bytes) {
    if (!fs.seek(fd, 0, SEEK_SET)) return std::unexpected(msg::kReadBackFailed);
    auto same = read_back_equals(fs, fd, bytes);
    if (!same) return std::unexpected(msg::kReadBackFailed);
    if (!*same) return std::unexpected(msg::kVerifyFailed);
    return {};
}

enum class EarlyFile { Named, NotUsed };

// The early-written file with no name: synced, then linked under the target name, which fails
// where that name exists. NotUsed where the link cannot be made for another reason (no /proc, say):
// the caller then writes the named temporary as without an early file.
std::expected<EarlyFile, Failure> name_early_file(NativeFileBroker& broker, const FileOperationHandle& op,
                                                  int fd, int dir, const std::string& name) {
    auto& fs = *broker.fs;
    if (!platform::retry_eintr([&] { return fs.full_sync(fd); })) return std::unexpected(msg::kSyncFailed);
    if (!file_operation_still_current(*broker.clock, op)) return std::unexpected(msg::kEndedBeforeRename);
    auto linked = fs.link_unnamed(fd, dir, name);
    if (linked) return EarlyFile::Named;
    if (linked.error() == EEXIST) return std::unexpected(msg::kRenameFailed);
    return EarlyFile::NotUsed;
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
    // The digest is computed beside the decode, the write and the syncs, which mostly wait on the
    // disk.
    DecodePipeline pipeline(base64, std::span(buffer.get(), *decoded_size), target.kind == SaveKind::Csv);
    // A large document goes into a file with no name while later chunks are still decoded and
    // checked: nothing of it shows in the folder before every check below has passed in its
    // order, and on a refusal it goes with its descriptor. Any trouble with it (a failed write, a
    // link that cannot be made) leaves the named temporary to do the work as it would without.
    platform::UniqueFd early;
    if (pipeline.large()) early = open_unnamed_in_chosen_folder(fs, target);
    pipeline.run(&fs, early.get());
    if (early && !pipeline.written()) early.reset();
    if (!pipeline.base64_ok()) return std::unexpected(msg::kBase64Invalid);
    if (bytes.empty() || bytes.size() > kMaxFileBytes) return std::unexpected(msg::kContentSize);
    if (target.kind == SaveKind::Csv ? !pipeline.csv_ok() : !content_is_valid(bytes, target.kind))
        return std::unexpected(msg::kContentInvalid);

    auto dir = open_chosen_folder(fs, target);
    if (!dir) return std::unexpected(dir.error());
    if (fs.lstatat(dir->get(), target.name)) return std::unexpected(msg::kTargetAppeared);
    if (!file_operation_still_current(*broker.clock, op)) return std::unexpected(msg::kEndedBeforeWrite);

    if (early) {
        auto named = name_early_file(broker, op, early.get(), dir->get(), target.name);
        if (!named) return std::unexpected(named.error());
        if (*named == EarlyFile::Named) {
            // As below: the folder sync's failure changes nothing we report.
            (void)platform::retry_eintr([&] { return fs.full_sync(dir->get()); });
            if (auto ok = verify_read_back(fs, early.get(), bytes); !ok) return std::unexpected(ok.error());
            return Written{bytes.size(), pipeline.digest()};
        }
        early.reset();
    }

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

    if (auto ok = verify_read_back(fs, temp->fd(), bytes); !ok) return std::unexpected(ok.error());
    return Written{bytes.size(), pipeline.digest()};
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
