// The file and print commands end to end: dispatcher, broker, panels (queued answers), the fake
// clock for deadlines and the real file system in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "core/src/native_files/file_broker.h"
#include "core/src/native_files/file_messages.h"
#include "core/src/native_files/panel_wait.h"
#include "core/src/ops/uuid.h"
#include "core/src/system_sha256.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fault_file_system.h"
#include "tests/files/files_fixture.h"
#include "tests/support/headless_app.h"

namespace quillora::core::files {
namespace {

using namespace std::chrono_literals;
using testing::b64;
using testing::error_text;
using testing::kOpId;
using testing::kOpId2;
using Kind = shell::Answer::Kind;

// Drives the native file and print commands through a headless app and checks their JSON answers,
// error texts and effects on disk. The fixture gives the broker a fake clock, so a deadline passes
// when a test advances it, and feeds panel answers from a queue. A file operation begins with an
// id and receives a generation; later calls carry both until a commit, the last image read, a
// cancel, a failed panel choice or the deadline ends it. A test queues the panel answer before a
// blocking call, or starts the command asynchronously and acts while its panel is open.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png body";
const std::string kJpeg = "\xFF\xD8\xFF\xE0jpeg body";
// The header holds three NUL bytes, so the length is given: four groups of 4 bytes make 16. Built
// from the bare literal, the string would stop after the first five bytes.
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

// The destructor body advances the clock while the app is still alive. The members then go in
// reverse order: the scratch folder first, the app next, and the fixture's hold on the clock last.
class FilesApp : public ::testing::Test {
  protected:
    FilesApp() {
        app::RunOptions options;
        // Deadlines are counted on the broker's clock, so the fake one goes in as the app is
        // built, before a test can begin an operation. The member initializer has already created
        // the clock when this constructor body runs.
        options.on_built = [this](const shell::AppHandle& a) { a->state<NativeFileBroker>()->clock = clock; };
        app = std::make_unique<testing::HeadlessApp>(std::move(options));
    }
    ~FilesApp() override {
        // Lets every watchdog and waiting command finish before the app goes.
        clock->advance(1h);
    }

    shell::Answer call(const std::string& command, const Json& args) { return app->call(command, args); }
    // Returns at once with a future, for tests that must act while the command waits. The promise
    // sits behind a shared_ptr because the callback outlives this call. It can be fulfilled once:
    // a second answer would make set_value throw.
    std::future<shell::Answer> call_async(const std::string& command, const Json& args,
                                          const std::string& window = "main") {
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        auto future = promise->get_future();
        app->backend().invoke_from(window, command, args.dump(),
                                   [promise](shell::Answer a) { promise->set_value(std::move(a)); });
        return future;
    }
    // A wrong kind records a failure showing the answer's text and yields a default Json, so the
    // calling test carries on instead of stopping here.
    static Json ok(const shell::Answer& a) {
        EXPECT_EQ(a.kind, Kind::Json) << a.json;
        return a.kind == Kind::Json ? Json::parse(a.json) : Json();
    }
    // The lambda captures the answer by reference, so this relies on on_main not returning before
    // the lambda has run. open_panels relies on the same when it reads n afterwards.
    void panel(Json answer) {
        app->on_main([&] { app->backend().panels().queue_answer(std::move(answer)); });
    }
    std::size_t open_panels() {
        std::size_t n = 0;
        app->on_main([&] { n = app->backend().panels().open_panels(); });
        return n;
    }
    // Waits (on the real clock, briefly) until `n` tasks sleep on the fake clock.
    void wait_for_sleepers(std::size_t n) {
        // Gives up after 2000 sleeps of 1 ms. Tests call this before they advance the clock, so
        // that the advance meets a task already asleep. A failed ASSERT returns from this helper
        // alone; the calling test continues.
        for (int i = 0; i < 2000 && clock->sleepers() < n; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_GE(clock->sleepers(), n);
    }
    // Returns the generation as the decimal string that later commands take back, or an empty
    // string if the receipt has none. The first successful begin in a fresh app gives "1".
    std::string begin(const std::string& id = kOpId) {
        auto receipt = ok(call("native_begin_file_operation", {{"operationId", id}}));
        return receipt.value("generation", "");
    }
    // Extra keys are written last, so one with the name of a standard argument replaces it. The id
    // must be the one the generation was begun with, hence the parameter for tests that run
    // several operations.
    Json op(const std::string& generation, Json extra = Json::object(), const std::string& id = kOpId) {
        Json args = {{"operationId", id}, {"generation", generation}};
        for (auto& [k, v] : extra.items()) args[k] = v;
        return args;
    }
    shell::Answer select(const std::string& generation, const std::string& filename, const std::string& kind,
                         const std::string& id = kOpId) {
        return call("native_select_save_target",
                    op(generation, {{"filename", filename}, {"kind", kind}}, id));
    }
    std::shared_ptr<NativeFileBroker> broker() { return app->app()->state<NativeFileBroker>(); }

    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::unique_ptr<testing::HeadlessApp> app;
    testing::ScratchDir dir;
};

TEST_F(FilesApp, Capabilities) {
    auto caps = ok(call("native_file_capabilities", Json::object()));
    // Comparing the whole dump pins the key order and the limit texts as well as the values. The
    // byte limits are 32 MiB for a file, 20 MiB for an image and 100 MiB for a batch.
    EXPECT_EQ(
        caps.dump(),
        R"({"platform":"macos","fileSave":true,"imageSelection":true,"sharing":false,"camera":false,)"
        R"("heicConversion":false,"maxFileBytes":33554432,"maxImageBytes":20971520,"maxBatchBytes":104857600,)"
        R"("maxPages":20,"limitations":["仅用户明确选择的文件/保存目标；JPEG/PNG/WebP，不支持相机、HEIC 转换或系统分享",)"
        R"("保存仅创建新文件，不覆盖已有文件；实际设备权限与硬件仍需验收"]})");
    // The same command from a second window is refused, though it merely reports capabilities.
    app->on_main([&] { app->backend().open_window("aux"); });
    EXPECT_EQ(error_text(call_async("native_file_capabilities", Json::object(), "aux").get()),
              msg::kNotMainWindow);
}

TEST_F(FilesApp, BeginCancelAndReuse) {
    EXPECT_EQ(begin(), "1");
    EXPECT_EQ(error_text(call("native_begin_file_operation", {{"operationId", kOpId2}})),
              msg::kOperationBusy);
    // Operation 1 is still open here, yet the answer is about the id and not about being busy, so
    // the form of the id is checked first.
    EXPECT_EQ(error_text(call("native_begin_file_operation", {{"operationId", "nope"}})),
              msg::kInvalidOperationId);
    EXPECT_EQ(error_text(call("native_cancel_file_operation", op("01"))), msg::kInvalidGeneration);
    EXPECT_EQ(error_text(call("native_cancel_file_operation", op(""))), msg::kInvalidGeneration);
    // This is 2^64, one more than an unsigned 64-bit generation can hold; it must be refused and
    // not wrap to 0.
    EXPECT_EQ(error_text(call("native_cancel_file_operation", op("18446744073709551616"))),
              msg::kInvalidGeneration);
    // A well-formed generation that is not the current one is no error: the cancel answers false
    // and leaves operation 1 open, as the true on the next line shows.
    EXPECT_EQ(ok(call("native_cancel_file_operation", op("2"))), false);
    EXPECT_EQ(ok(call("native_cancel_file_operation", op("1"))), true);
    EXPECT_EQ(ok(call("native_cancel_file_operation", op("1"))), false);
    EXPECT_EQ(error_text(call("native_begin_file_operation", {{"operationId", kOpId}})),
              msg::kOperationIdUsed);
    // The refused fresh id was not remembered: it begins now, with the next generation.
    EXPECT_EQ(begin(kOpId2), "2");
    // A mistyped argument is the shell's own refusal.
    EXPECT_NE(error_text(call("native_cancel_file_operation", {{"operationId", kOpId2}, {"generation", 2}})),
              "");
}

TEST_F(FilesApp, WatchdogEndsOperationAtDeadline) {
    begin();
    wait_for_sleepers(1);
    // One second past the 180-second lifetime. The watchdog is known to be asleep on the clock by
    // now, so this advance wakes it.
    clock->advance(181s);
    for (int i = 0; i < 2000 && broker()->current; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ok(call("native_cancel_file_operation", op("1"))), false);
    EXPECT_EQ(begin(kOpId2), "2");
}

TEST_F(FilesApp, ExpiredOperationIsRetiredByNextBegin) {
    begin();
    // Expired on the clock, watchdog not yet run: the next begin ends it first.
    auto b = broker();
    {
        auto guard = lock_file_broker(*b);
        // A deadline equal to the present counts as expired; it need not lie in the past. Since
        // the clock does not move, the sleeping watchdog is not woken. The block ends before begin
        // so that the guard is released first.
        b->current->handle.deadline = clock->now();
    }
    EXPECT_EQ(begin(kOpId2), "2");
}

TEST_F(FilesApp, SaveSelectAndCommit) {
    const auto gen = begin();
    panel(dir.file("作业.csv"));
    // The queued path answers the panel at once, so this call can block. It writes no file; it
    // hands back a ticket that the commit must present.
    auto selection = ok(select(gen, "作业.csv", "csv"));
    EXPECT_EQ(selection["status"], "selected");
    EXPECT_EQ(selection["name"], "作业.csv");
    EXPECT_EQ(selection["operationId"], kOpId);
    const std::string ticket = selection["ticket"];
    const std::string content = "name,score\nli,90\n";
    auto receipt =
        ok(call("native_commit_save", op(gen, {{"ticket", ticket}, {"contentBase64", b64(content)}})));
    EXPECT_EQ(receipt["status"], "saved");
    // Length and digest describe the decoded bytes: the content is 17 bytes, while its base64 form
    // has 24 characters.
    EXPECT_EQ(receipt["byteLength"], content.size());
    EXPECT_EQ(receipt["sha256"], sha256_hex(content));
    EXPECT_EQ(dir.read("作业.csv"), content);
    // The operation has ended.
    EXPECT_EQ(error_text(
                  call("native_commit_save", op(gen, {{"ticket", ticket}, {"contentBase64", b64(content)}}))),
              msg::kNotCurrent);
}

TEST_F(FilesApp, SavePanelGetsRequest) {
    const auto gen = begin();
    // A null answer dismisses the panel. The test needs the recorded request, not the result of
    // the selection.
    panel(nullptr);
    select(gen, "report.pdf", "pdf");
    std::optional<shell::SavePanelRequest> req;
    app->on_main([&] { req = app->backend().panels().last_save_request(); });
    ASSERT_TRUE(req);
    EXPECT_EQ(req->title, "保存 Quillora 文件（请选择新文件名）");
    EXPECT_EQ(req->suggested_name, "report.pdf");
    EXPECT_EQ(req->extensions, std::vector<std::string>{"pdf"});
}

TEST_F(FilesApp, SelectOutcomes) {
    struct Case {
        const char* label;
        std::function<Json()> answer;
        std::string_view error;  // empty: a "cancelled" selection
    };
    testing::ScratchDir other;
    // The link leads out of the scratch folder into another one, so the resolved path differs
    // visibly from the path the panel returns.
    std::filesystem::create_directory_symlink(other.path(), dir.path() / "link");
    dir.write("exists.pdf", "x");
    // The link's target does not exist, so a check that follows links would call the name free.
    // The expected kTargetExists means that the link itself occupies the name.
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.pdf");
    const Case cases[] = {
        {"dismissed", [] { return Json(nullptr); }, ""},
        {"existing file", [&] { return Json(dir.file("exists.pdf")); }, msg::kTargetExists},
        {"dangling link", [&] { return Json(dir.file("dangling.pdf")); }, msg::kTargetExists},
        {"wrong extension", [&] { return Json(dir.file("a.txt")); }, msg::kInvalidSaveName},
        {"not a local file", [] { return Json("https://example.com/a.pdf"); }, msg::kNotLocalSaveTarget},
        {"no folder", [&] { return Json(dir.file("missing/a.pdf")); }, msg::kFolderInaccessible},
        {"folder is a file", [&] { return Json(dir.file("exists.pdf/a.pdf")); }, msg::kNotAFolder},
        {"no name", [] { return Json("/"); }, msg::kChosenNameInvalid},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        // Each case needs a fresh id, because an id that has been used cannot begin again.
        const auto id = ids.emplace_back(ops::new_uuid_v4());
        const auto gen = begin(id);
        panel(c.answer());
        auto a = select(gen, "a.pdf", "pdf", id);
        if (c.error.empty()) {
            EXPECT_EQ(ok(a).dump(),
                      R"({"status":"cancelled","operationId":")" + id + R"(","ticket":null,"name":null})")
                << c.label;
        } else {
            EXPECT_EQ(error_text(a), c.error) << c.label;
        }
        // Every outcome but a selection ends the operation.
        EXPECT_EQ(error_text(select(gen, "a.pdf", "pdf", id)), msg::kNotCurrent) << c.label;
    }
    // The refused choices left the existing file's content as it was.
    EXPECT_EQ(dir.read("exists.pdf"), "x");

    // A folder reached through a link is recorded resolved.
    const auto gen = begin(ops::new_uuid_v4());
    // The id was generated inline, so it is read back from the broker for the select call.
    const std::string id = broker()->current->handle.operation_id;
    panel(dir.file("link/a.pdf"));
    auto a = ok(select(gen, "a.pdf", "pdf", id));
    EXPECT_EQ(a["status"], "selected");
    // ScratchDir stores its path already resolved, so the strings can be compared directly even
    // when the system's temporary folder is itself reached through a link.
    EXPECT_EQ(broker()->current->save_target->folder, other.path().string());
    EXPECT_EQ(broker()->current->save_target->path, (other.path() / "a.pdf").string());
}

TEST_F(FilesApp, RefusedProposedNameLeavesOperationOpen) {
    const auto gen = begin();
    // The first two use reserved Windows device names, with case ignored; then come a trailing
    // space and a missing extension. The four share one generation, which shows that a refused
    // proposal neither ends the operation nor claims its window. A bad name chosen in the panel,
    // by contrast, ends it.
    for (const char* name : {"CON.pdf", "com1.pdf", "a.pdf ", "nodot"})
        EXPECT_EQ(error_text(select(gen, name, "pdf")), msg::kInvalidSaveName) << name;
    EXPECT_NE(error_text(select(gen, "a.pdf", "doc")), "");  // the shell's argument error
    panel(dir.file("con1.pdf"));
    // con1 merely resembles a reserved name and is accepted. This select claims the operation's
    // one window, so the next fails with kAlreadyClaimed.
    EXPECT_EQ(ok(select(gen, "con1.pdf", "pdf"))["status"], "selected");
    EXPECT_EQ(error_text(select(gen, "con1.pdf", "pdf")), msg::kAlreadyClaimed);
}

TEST_F(FilesApp, CancelWhilePanelIsOpen) {
    const auto gen = begin();
    // No answer is queued, so the panel stays open and the command stays pending. A blocking call
    // would never reach the cancel below.
    auto pending = call_async("native_select_save_target", op(gen, {{"filename", "a.csv"}, {"kind", "csv"}}));
    for (int i = 0; i < 2000 && open_panels() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ok(call("native_cancel_file_operation", op(gen))), true);
    EXPECT_EQ(error_text(pending.get()), msg::kSelectionCancelled);
    // The panel is still on screen: no new operation until it closes.
    EXPECT_EQ(error_text(call("native_begin_file_operation", {{"operationId", kOpId2}})),
              msg::kWindowStillClosing);
    panel(dir.file("a.csv"));  // the user closes it; the answer is dropped
    // Generation 2 shows that the begin refused above used up neither a generation nor the id.
    EXPECT_EQ(begin(kOpId2), "2");
    // The late path created nothing in the folder.
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(FilesApp, PanelExpiresAtDeadline) {
    const auto gen = begin();
    auto pending = call_async("native_select_save_target", op(gen, {{"filename", "a.csv"}, {"kind", "csv"}}));
    wait_for_sleepers(2);  // the watchdog and the panel wait
    // The fake clock has not moved since begin, so 180 seconds lands exactly on the deadline. The
    // command must report expiry and not cancellation, although the watchdog wakes at the same
    // moment.
    clock->advance(180s);
    EXPECT_EQ(error_text(pending.get()), msg::kSelectionExpired);
}

TEST_F(FilesApp, DismissedImagePanelEndsOperation) {
    const auto gen = begin();
    auto pending = call_async("native_pick_images", op(gen));
    for (int i = 0; i < 2000 && open_panels() == 0; ++i) std::this_thread::sleep_for(1ms);
    // Dismissal is an ordinary answer with status cancelled and no files, not an error, but it
    // still ends the operation.
    app->on_main([&] { app->backend().panels().dismiss_open_panels(); });
    EXPECT_EQ(ok(pending.get()).dump(),
              R"({"status":"cancelled","operationId":")" + std::string(kOpId) + R"(","files":[]})");
    EXPECT_EQ(error_text(call("native_pick_images", op(gen))), msg::kNotCurrent);
}

TEST_F(FilesApp, PanelThatDropsItsCompletionGivesNoAnswer) {
    begin();
    // Claims the window directly, without a command, so that the test can supply its own way of
    // showing a panel. The generation is "1" because this is the app's first operation.
    auto claimed = claim_window_for_command(broker(), kOpId, "1");
    ASSERT_TRUE(claimed);
    // The lambda takes the completion by value and returns without calling it, so the completion
    // is destroyed unused. The wait must notice that and fail with kPanelNoAnswer; the fake clock
    // is not advanced, so no deadline would release the blocking get.
    auto outcome =
        asio::co_spawn(platform::Runtime::global().executor(),
                       show_panel_and_wait<std::string>(app->app(), *broker(), claimed->claim->operation(),
                                                        std::move(claimed->token),
                                                        [](shell::FilePanels&, shell::SavePanelDone) {}),
                       asio::use_future)
            .get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), msg::kPanelNoAnswer);
    claimed->claim.reset();         // the command's answer ends the operation
    EXPECT_EQ(begin(kOpId2), "2");  // and the dropped panel no longer counts as closing
}

TEST_F(FilesApp, PickAndReadImages) {
    dir.write("scan.png", kJpeg);  // named .png, is a JPEG
    dir.write("p2.webp", kWebp);
    // Taken as a file name, this has no usable stem, so the selection has to supply a name of its
    // own.
    dir.write("...", kPng);
    const auto gen = begin();
    // The answer mixes plain paths with a file URL; both forms must lead to the file.
    panel(Json::array({dir.file("scan.png"), "file://" + dir.file("p2.webp"), dir.file("...")}));
    auto sel = ok(call("native_pick_images", op(gen)));
    ASSERT_EQ(sel["status"], "selected");
    ASSERT_EQ(sel["files"].size(), 3u);
    const auto& f = sel["files"];
    // Name and type follow the content: the JPEG signature turns scan.png into scan.jpg.
    EXPECT_EQ(f[0]["name"], "scan.jpg");
    EXPECT_EQ(f[0]["mime"], "image/jpeg");
    EXPECT_EQ(f[0]["byteLength"], kJpeg.size());
    EXPECT_EQ(f[0]["sha256"], sha256_hex(kJpeg));
    EXPECT_EQ(f[1]["name"], "p2.webp");
    // The number in the replacement name is the position in the batch counted from 1, so index 2
    // gives 3.
    EXPECT_EQ(f[2]["name"], "Quillora-3.png");
    // Collects the keys in iteration order, which fixes both the set of fields and their sequence.
    EXPECT_EQ(std::vector<std::string>({"ticket", "name", "mime", "byteLength", "sha256"}), [&] {
        std::vector<std::string> keys;
        for (auto& [k, v] : f[0].items()) keys.push_back(k);
        return keys;
    }());

    const auto read = [&](const Json& ticket) {
        return call("native_read_selected_image", op(gen, {{"ticket", ticket}}));
    };
    // Tickets may be redeemed in another order than the files were picked; the second goes first
    // here.
    auto first = read(f[1]["ticket"]);
    ASSERT_EQ(first.kind, Kind::Bytes);
    EXPECT_EQ(std::string(first.bytes.begin(), first.bytes.end()), kWebp);
    // A ticket works once. Using it again is refused, but the other two images can still be read.
    EXPECT_EQ(error_text(read(f[1]["ticket"])), msg::kImageTicketInvalid);
    EXPECT_EQ(read(f[0]["ticket"]).kind, Kind::Bytes);
    EXPECT_EQ(read(f[2]["ticket"]).kind, Kind::Bytes);
    // After the third image the operation itself is gone, so the same mistake now gives
    // kNotCurrent instead of kImageTicketInvalid.
    EXPECT_EQ(error_text(read(f[2]["ticket"])), msg::kNotCurrent);
    EXPECT_EQ(begin(kOpId2), "2");  // the last read ended the operation
}

TEST_F(FilesApp, ReadBeforeImagesAreSelected) {
    const auto gen = begin();
    // The operation is open but holds no images, and that has its own error, distinct from a wrong
    // ticket or a generation that is not current.
    EXPECT_EQ(error_text(call("native_read_selected_image", op(gen, {{"ticket", "x"}}))),
              msg::kImageOperationEnded);
}

TEST_F(FilesApp, PickRefusals) {
    dir.write("ok.png", kPng);
    // The literal is split because f is a hex digit and would otherwise be read as part of the
    // \x18 escape. The length 12 keeps the leading NUL bytes.
    dir.write("heic.jpg", std::string("\0\0\0\x18"
                                      "ftypheic",
                                      12));
    dir.write("empty.png", "");
    // One byte over the limit: kPng has 16 bytes, so 20,971,505 are added to make 20,971,521.
    dir.write("big.png", kPng + std::string(20'971'520 - kPng.size() + 1, 'x'));
    // A blocking read-only open of a FIFO waits for a writer, and this one has none, so opening it
    // that way would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
    // The target is a valid image, so the refusal can come only from the link.
    std::filesystem::create_symlink(dir.file("ok.png"), dir.file("link.png"));
    std::filesystem::create_directory(dir.file("folder.png"));
    struct Case {
        const char* label;
        Json answer;
        std::string_view error;
    };
    // The same valid file 21 times: entries are counted, not distinct paths, and one more than the
    // 20 allowed is refused.
    std::vector<Json> twenty_one(21, Json(dir.file("ok.png")));
    const Case cases[] = {
        {"fifo", Json::array({dir.file("ok.png"), dir.file("fifo.png")}), msg::kNotRegularImage},
        {"symbolic link", Json::array({dir.file("link.png")}), msg::kSymlinkImage},
        {"symbolic link as URL", Json::array({"file://" + dir.file("link.png")}), msg::kSymlinkImage},
        {"folder", Json::array({dir.file("folder.png")}), msg::kNotRegularImage},
        {"heic", Json::array({dir.file("ok.png"), dir.file("heic.jpg")}), msg::kImageKind},
        {"empty", Json::array({dir.file("empty.png")}), msg::kImageSize},
        {"over 20 MiB", Json::array({dir.file("big.png")}), msg::kImageTooLarge},
        {"missing", Json::array({dir.file("missing.png")}), msg::kImageUnreadable},
        {"remote URL", Json::array({"https://example.com/a.png"}), msg::kImageUnreadable},
        {"21 files", Json(twenty_one), msg::kTooManyImages},
        {"none", Json::array(), msg::kImageCount},
    };
    for (const auto& c : cases) {
        const auto id = ops::new_uuid_v4();
        const auto gen = begin(id);
        panel(c.answer);
        // Where a good file precedes the bad one, the whole batch is still refused. An empty array
        // is an error too, unlike a dismissed panel.
        EXPECT_EQ(error_text(call("native_pick_images", op(gen, {}, id))), c.error) << c.label;
        EXPECT_FALSE(broker()->current.has_value()) << c.label;
    }
}

// A link swapped in between the look and the open is caught by the open itself, and that is an
// open failure like any other.
TEST_F(FilesApp, ALinkSwappedInBeforeTheOpenIsAnOpenFailure) {
    dir.write("real.png", kPng);
    dir.write("page.png", kPng);
    auto fs = std::make_shared<testing::FaultFileSystem>();
    // Runs just before the broker's open, after the file has been looked at as a regular one. The
    // lstat test makes the swap happen once, even if open is called again.
    fs->before(testing::FaultFileSystem::Call::Open, [&] {
        struct stat st {};
        if (::lstat(dir.file("page.png").c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            std::filesystem::remove(dir.file("page.png"));
            std::filesystem::create_symlink(dir.file("real.png"), dir.file("page.png"));
        }
    });
    broker()->fs = fs;
    const auto gen = begin();
    panel(Json::array({dir.file("page.png")}));
    // real.png is a valid image, so an open that followed the link would succeed. The error is the
    // general one, not kSymlinkImage, which belongs to the earlier look.
    EXPECT_EQ(error_text(call("native_pick_images", op(gen))), msg::kImageUnreadable);
}

TEST_F(FilesApp, PickLimitsAreExact) {
    // 20 files of 5 MiB: 100 MiB in all, each within 20 MiB.
    dir.write("max.png", kPng + std::string(20'971'520 - kPng.size(), 'x'));
    dir.write("five.png", kPng + std::string(5 * 1'048'576 - kPng.size(), 'x'));
    auto gen = begin();
    panel(Json::array({dir.file("max.png")}));
    EXPECT_EQ(ok(call("native_pick_images", op(gen)))["files"][0]["byteLength"], 20'971'520);
    // A successful selection stays open until its images are read, so it has to be cancelled
    // before the next begin.
    call("native_cancel_file_operation", op(gen));

    gen = begin(kOpId2);
    // 20 times 5,242,880 is 104,857,600 bytes, which meets the file count and the batch limit
    // exactly.
    panel(Json(std::vector<Json>(20, Json(dir.file("five.png")))));
    auto sel = ok(call("native_pick_images", op(gen, {}, kOpId2)));
    EXPECT_EQ(sel["files"].size(), 20u);
    call("native_cancel_file_operation", op(gen, {}, kOpId2));

    // Six of 20 MiB pass each file's limit but not the batch's.
    const auto id = ops::new_uuid_v4();
    gen = begin(id);
    // 120 MiB in all, against a batch limit of 100 MiB.
    panel(Json(std::vector<Json>(6, Json(dir.file("max.png")))));
    EXPECT_EQ(error_text(call("native_pick_images", op(gen, {}, id))), msg::kBatchTooLarge);
}

TEST_F(FilesApp, PrintCommands) {
    auto caps = ok(call("native_print_capabilities", Json::object()));
    EXPECT_EQ(caps.dump(), R"({"platform":"macos","supported":false,"maxPdfBytes":33554432,"maxPages":1000,)"
                           R"("limitations":["macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用",)"
                           R"("只使用系统打印；系统接受不代表已经出纸，取消本地等待不撤销已提交作业"]})");
    // No print was started, yet a well-formed id gets the cautious answer that something may have
    // been submitted. The malformed id below cannot belong to a job and gets a definite no.
    EXPECT_EQ(ok(call("native_cancel_print", {{"operationId", kOpId}})).dump(),
              R"({"status":"unknown","mayHaveSubmitted":true})");
    EXPECT_EQ(ok(call("native_cancel_print", {{"operationId", "abc"}})).dump(),
              R"({"status":"not_found","mayHaveSubmitted":false})");
    EXPECT_EQ(
        error_text(call("native_select_print_settings",
                        {{"operationId", kOpId}, {"title", "t"}, {"contentBase64", ""}, {"sha256", ""}})),
        "macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用");
    EXPECT_EQ(error_text(call("native_commit_print", {{"operationId", kOpId}, {"ticket", "t"}})),
              "macOS 系统打印候选尚未完成原生面板拦截验收，暂未启用");
    // A missing argument is reported by name, ahead of the message that printing is unavailable.
    EXPECT_NE(error_text(call("native_commit_print", {{"operationId", kOpId}})).find("ticket"),
              std::string::npos);
    app->on_main([&] { app->backend().open_window("aux"); });
    // The arguments are valid, so the window check comes before the answer that printing is
    // unavailable.
    EXPECT_EQ(
        error_text(call_async("native_commit_print", {{"operationId", kOpId}, {"ticket", "t"}}, "aux").get()),
        "仅 Quillora 主窗口可执行打印操作");
}

TEST_F(FilesApp, PoisonedBrokerIsUnavailable) {
    // Sets the flag directly instead of failing a holder. Begin, cancel and select must each
    // report the state as unavailable and not work with it.
    broker()->lock.poisoned = true;
    EXPECT_EQ(error_text(call("native_begin_file_operation", {{"operationId", kOpId}})),
              msg::kStateUnavailable);
    EXPECT_EQ(error_text(call("native_cancel_file_operation", op("1"))), msg::kStateUnavailable);
    EXPECT_EQ(error_text(select("1", "a.pdf", "pdf")), msg::kStateUnavailable);
}

}  // namespace
}  // namespace quillora::core::files
