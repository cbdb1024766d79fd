/*
 * Lets the user pick images in the system panel, keeps their bytes in the broker's current
 * operation, and hands each image out once by ticket. pick_images claims the operation, waits for
 * the panel, reads the files without holding the lock, then stores them all under one lock hold.
 * As the operation can end during the wait or the reads, it is checked again after the panel,
 * before each file and before storing. The page gets metadata with tickets, and
 * take_selected_image later trades a ticket for the bytes. Until the selection is stored, leaving
 * pick_images ends the operation.
 */
#include "core/src/native_files/image_pick.h"

#include <fcntl.h>

#include <cerrno>

#include "core/src/native_files/command_result.h"
#include "core/src/native_files/file_messages.h"
#include "core/src/native_files/file_rules.h"
#include "core/src/native_files/panel_wait.h"
#include "core/src/ops/text.h"
#include "core/src/ops/uuid.h"
#include "core/src/system_sha256.h"

namespace quillora::core::files {

namespace {

// Carries one file from the first pass to the second, which moves the bytes and digest on into the
// table instead of copying up to 20 MiB.
struct ReadImage {
    std::string stem;
    std::vector<std::uint8_t> bytes;
    std::string sha256;
};
struct Dropped {};  // the operation ended meanwhile: a "cancelled" selection

Json image_selection(std::string_view status, const std::string& operation_id, Json files) {
    Json s = Json::object();
    s["status"] = status;
    s["operationId"] = operation_id;
    s["files"] = std::move(files);
    return s;
}

// The lock is released on return, so the answer can be out of date at once; store_images therefore
// checks again under its own lock. False has two meanings: the operation has ended or, with
// poisoned set, the lock could not be had. Callers pass poisoned as false and look at it after a
// false answer.
bool still_current_locked(NativeFileBroker& broker, const FileOperationHandle& op, bool& poisoned) {
    auto guard = lock_file_broker(broker);
    if (!guard) {
        poisoned = true;
        return false;
    }
    return is_current_file_operation(broker, op);
}

// Reads one chosen file: at most one byte more than the limit, so a larger file is told apart.
std::expected<std::vector<std::uint8_t>, Failure> read_one(platform::FileSystem& fs,
                                                           const std::string& path) {
    // Non-blocking and not through a link: a FIFO or device must not hang the task, and a link
    // swapped in after the look above must not be followed. Its ELOOP is an open failure like any
    // other: the link answer belongs to the look alone.
    auto fd =
        platform::retry_eintr([&] { return fs.open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY); });
    if (!fd) return std::unexpected(msg::kImageUnreadable);
    // Asks the open descriptor, not the path, so the type checked belongs to the very file that is
    // read below.
    auto st = fs.fstat(fd->get());
    if (!st) return std::unexpected(msg::kImageMetadata);
    if (!S_ISREG(st->st_mode)) return std::unexpected(msg::kNotRegularImage);

    constexpr std::size_t kReadLimit = kMaxImageBytes + 1;
    // The reported size is only a hint for the buffer: a negative one counts as 0, a huge one is
    // capped so that it cannot force a huge allocation.
    const std::size_t expected =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<off_t>(st->st_size, 0)), kMaxImageBytes);
    // The spare byte shows the end of the file without another round: a 1,000-byte file gets a
    // 1,001-byte buffer and leaves it one short.
    std::vector<std::uint8_t> bytes(std::min(expected + 1, kReadLimit));
    std::size_t have = 0;
    for (;;) {
        auto got = platform::read_up_to(fs, fd->get(), std::span(bytes).subspan(have));
        if (!got) return std::unexpected(msg::kImageReadFailed);
        have += *got;
        // A buffer not filled means the end was reached. A full one of 20,971,521 bytes stops as
        // well: that already proves the file too large, and read_chosen refuses it.
        if (have < bytes.size() || bytes.size() == kReadLimit) break;
        bytes.resize(std::min(bytes.size() * 2, kReadLimit));  // the file grew since fstat
    }
    bytes.resize(have);
    return bytes;
}

// The first pass: every chosen file read once, in panel order, without the broker lock.
std::expected<std::variant<std::vector<ReadImage>, Dropped>, Failure> read_chosen(
    NativeFileBroker& broker, const FileOperationHandle& op, const std::vector<std::string>& chosen) {
    auto& fs = *broker.fs;
    std::vector<ReadImage> images;
    std::size_t total = 0;
    for (const auto& item : chosen) {
        bool poisoned = false;
        // Asked before each file, so a cancel takes effect at the next file instead of after the
        // whole batch.
        if (!still_current_locked(broker, op, poisoned)) {
            if (poisoned) return std::unexpected(msg::kStateUnavailable);
            return Dropped{};
        }
        const auto path = local_path_of(item);
        // Every item, whatever form the panel gave it in, is looked at without following links.
        if (path) {
            // A failed lstat is passed over here; opening the file then decides the answer.
            if (auto st = fs.lstat(*path); st && S_ISLNK(st->st_mode))
                return std::unexpected(msg::kSymlinkImage);
        }
        auto stem = file_stem(path ? std::string_view(*path) : std::string_view(item));
        // The stem goes into JSON text and is later walked as UTF-8, so a file name in another
        // encoding gets this fixed stem instead of failing the pick.
        if (!stem || !ops::is_valid_utf8(*stem)) stem = "Quillora-image";
        if (!path) return std::unexpected(msg::kImageUnreadable);
        auto bytes = read_one(fs, *path);
        if (!bytes) return std::unexpected(bytes.error());
        if (bytes->size() > kMaxImageBytes) return std::unexpected(msg::kImageTooLarge);
        total += bytes->size();
        // Checked as each file is added, so reading stops at the file that crosses the limit and
        // memory stays bounded.
        if (total > kMaxBatchBytes) return std::unexpected(msg::kBatchTooLarge);
        // Must come before the push_back below, which moves the bytes away.
        auto digest = sha256_hex(*bytes);
        images.push_back({std::move(*stem), std::move(*bytes), std::move(digest)});
    }
    return images;
}

// The second pass, under one lock hold: the table is built whole or not at all.
std::expected<std::variant<Json, Dropped>, Failure> store_images(NativeFileBroker& broker,
                                                                 const FileOperationHandle& op,
                                                                 std::vector<ReadImage> images) {
    auto guard = lock_file_broker(broker);
    if (!guard) return std::unexpected(guard.error());
    // The operation may have ended while the last file was being read; storing then would put the
    // images into an operation that is not theirs.
    if (!is_current_file_operation(broker, op)) return Dropped{};
    // Images are accepted once, straight after the window was claimed; the stage set at the end
    // keeps a second table from replacing tickets already given out.
    if (broker.current->stage != FileOperationStage::WindowClaimed)
        return std::unexpected(msg::kImageStageInvalid);
    if (images.empty() || images.size() > kMaxImages) return std::unexpected(msg::kImageCount);

    // Filled locally, so a refusal at any image leaves the broker's operation as it was and gives
    // out no tickets.
    std::unordered_map<std::string, PickedImage> table;
    Json files = Json::array();
    std::size_t total = 0;
    for (std::size_t i = 0; i < images.size(); ++i) {
        auto& image = images[i];
        if (image.bytes.empty() || image.bytes.size() > kMaxImageBytes)
            return std::unexpected(msg::kImageSize);
        total += image.bytes.size();
        if (total > kMaxBatchBytes) return std::unexpected(msg::kBatchTooLarge);
        const auto kind = sniff_image_kind(image.bytes);
        if (!kind) return std::unexpected(msg::kImageKind);

        // Members are initialised in the order written, so the length is taken before the bytes
        // are moved out. The position counts from 1: a third image whose stem has nothing usable
        // becomes "Quillora-3" plus its extension.
        PickedImage picked{
            .ticket = ops::new_uuid_v4(),
            .name = image_display_name(image.stem, i + 1, kind->extension),
            .mime = std::string(kind->mime),
            .byte_length = image.bytes.size(),
            .sha256 = std::move(image.sha256),
            .bytes = std::move(image.bytes),
        };
        Json meta = Json::object();
        meta["ticket"] = picked.ticket;
        meta["name"] = picked.name;
        meta["mime"] = picked.mime;
        meta["byteLength"] = picked.byte_length;
        meta["sha256"] = picked.sha256;
        files.push_back(std::move(meta));
        // A separate copy, because the entry that holds the ticket is itself moved into the table.
        auto key = picked.ticket;
        table.insert_or_assign(std::move(key), std::move(picked));
    }
    // Table and stage change under the same lock hold, so a reader that sees ImagesSelected also
    // finds the images.
    broker.current->images = std::move(table);
    broker.current->stage = FileOperationStage::ImagesSelected;
    return files;
}

// The open panel to show. Built outside the coroutine: g++ 12 mishandles the lifetime of
// braced-list temporaries inside coroutine bodies.
auto image_panel(std::shared_ptr<shell::Window> window) {
    shell::OpenPanelRequest request;
    request.title = std::string(msg::kImagePanelTitle);
    request.multiple = true;
    // This merely narrows what the panel offers; whether a file is an image is settled by its
    // first bytes in store_images.
    for (const char* ext : {"png", "jpg", "jpeg", "webp"}) request.extensions.emplace_back(ext);
    // The callable holds the shared window, so the raw pointer given to the panel is valid when
    // the call is made.
    return [window = std::move(window), request = std::move(request)](shell::FilePanels& panels,
                                                                      shell::OpenPanelDone done) {
        panels.show_open(window.get(), request, std::move(done));
    };
}

// A cancel is a normal answer, not a refusal: it has the same shape as a selection, with an empty
// list of files.
Json cancelled_selection(const std::string& operation_id) {
    return image_selection("cancelled", operation_id, Json::array());
}

}  // namespace

// The parameters are taken by value because the coroutine is suspended during the panel and the
// reads; references to the caller's objects could dangle by then.
platform::Task<shell::CommandResult> pick_images(shell::AppHandle app, std::shared_ptr<shell::Window> window,
                                                 std::shared_ptr<NativeFileBroker> broker,
                                                 std::string operation_id, std::string generation) {
    if (auto ok = require_main_window_for_files(window->label()); !ok) co_return refusal(ok.error());

    auto claimed = claim_window_for_command(broker, operation_id, generation);
    if (!claimed) co_return refusal(claimed.error());
    auto& claim = claimed->claim;
    auto& token = claimed->token;
    // Every answer from here on but a successful selection drops the armed claim, ending the operation.
    const FileOperationHandle& op = claim->operation();
    const auto cancelled = [&] { return cancelled_selection(operation_id); };

    auto answer = co_await show_panel_and_wait<std::vector<std::string>>(app, *broker, op, std::move(token),
                                                                         image_panel(window));
    // The answer has three outcomes: an error is refused with its text, an empty optional means
    // the user chose nothing and counts as cancelled, and otherwise the list is inside.
    if (!answer) co_return refusal(answer.error());
    if (!*answer) co_return cancelled();
    std::vector<std::string> chosen = std::move(**answer);

    {
        bool poisoned = false;
        // Comes before the count check, so an operation that has ended answers "cancelled" even
        // when too many files were chosen.
        if (!still_current_locked(*broker, op, poisoned)) {
            if (poisoned) co_return refusal(msg::kStateUnavailable);
            co_return cancelled();
        }
    }
    if (chosen.size() > kMaxImages) co_return refusal(msg::kTooManyImages);

    // Up to 100 MiB of reads and digests: on the blocking pool, never on a worker or the main thread.
    auto read = co_await app->runtime().blocking([&] { return read_chosen(*broker, op, chosen); });
    if (!read) co_return refusal(read.error());
    if (std::holds_alternative<Dropped>(*read)) co_return cancelled();

    auto stored = store_images(*broker, op, std::move(std::get<0>(*read)));
    if (!stored) co_return refusal(stored.error());
    if (std::holds_alternative<Dropped>(*stored)) co_return cancelled();
    // Only now may the operation outlive this call. Leaving this out would end it on return and
    // make the tickets just handed out useless; doing it earlier would leave a failed pick open.
    claim->disarm();
    co_return image_selection("selected", operation_id, std::move(std::get<Json>(*stored)));
}

std::expected<std::vector<std::uint8_t>, Failure> take_selected_image(NativeFileBroker& broker,
                                                                      std::string_view operation_id,
                                                                      std::string_view generation,
                                                                      std::string_view ticket) {
    auto op = check_file_operation(broker, operation_id, generation);
    if (!op) return std::unexpected(op.error());
    // Done before the comparison, so that an operation past its time is gone and its images can no
    // longer be read.
    retire_expired_file_operation(broker);
    if (!broker.current || !is_same_file_operation(broker.current->handle, *op) ||
        broker.current->stage != FileOperationStage::ImagesSelected)
        return std::unexpected(msg::kImageOperationEnded);
    auto& table = broker.current->images;
    // Takes the entry out of the table in one step, so a ticket cannot be used twice. The node now
    // owns the bytes, which is why they outlast the closing of the operation below.
    auto node = table.extract(std::string(ticket));
    if (node.empty()) return std::unexpected(msg::kImageTicketInvalid);
    if (table.empty()) close_file_operation(broker);
    return std::move(node.mapped().bytes);
}

}  // namespace quillora::core::files
