// The save commit against the real file system, with each file call made to fail in turn.
#include "core/src/native_files/save_commit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "core/src/native_files/file_messages.h"
#include "core/src/native_files/file_rules.h"
#include "core/src/ops/uuid.h"
#include "core/src/system_sha256.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fault_file_system.h"
#include "tests/files/files_fixture.h"

namespace quillora::core::files {
namespace {

using testing::b64;
using testing::FaultFileSystem;
using Call = FaultFileSystem::Call;
using namespace std::chrono_literals;

// 27 bytes with the byte order mark, so a limit of 7 bytes per call needs at least four calls to
// move it.
const std::string kCsv =
    "\xEF\xBB\xBF"
    "姓名,分数\n张三,90\n";

// Each test gets its own broker, clock, file layer and scratch folder. The broker works through
// the fake clock and the fault layer, so a hook on a file call can advance time or change the
// folder in the middle of a commit. The usual order is select(), then commit() with the ticket it
// returned.
class SaveCommit : public ::testing::Test {
  protected:
    void SetUp() override {
        broker->clock = clock;
        broker->fs = fs;
    }

    // An operation at "save target selected" for `name` in the scratch folder, as selection leaves it.
    std::string select(const std::string& name, SaveKind kind = SaveKind::Csv) {
        // Held while the operation is started and broker->current is filled in, and released on
        // return, before the test calls commit.
        auto guard = lock_file_broker(*broker);
        auto op = begin_file_operation(*broker, ids[next_id++]);
        EXPECT_TRUE(op.has_value());
        // The plain ::stat goes round the fault layer, so a scripted fault or hook cannot hit the
        // setup, and the call counts cover the commit alone.
        struct stat st {};
        ::stat(dir.path().c_str(), &st);
        broker->current->stage = FileOperationStage::SaveTargetSelected;
        // The device and inode pin the folder itself, not just its path; the commit is expected to
        // refuse when the path later leads to another directory.
        broker->current->save_target = SaveTarget{
            .ticket = ops::new_uuid_v4(),
            .path = dir.file(name),
            .folder = dir.path().string(),
            .name = name,
            .kind = kind,
            .folder_device = st.st_dev,
            .folder_inode = st.st_ino,
        };
        // The commit takes the generation as decimal text, so it is kept in that form beside the
        // operation id.
        generation = std::to_string(op->generation);
        operation_id = op->operation_id;
        return broker->current->save_target->ticket;
    }

    // Uses the operation id and generation of the latest select(), so a ticket from an earlier one
    // would be paired with the newer operation.
    shell::CommandResult commit(const std::string& ticket, const std::string& base64) {
        return commit_save("main", *broker, operation_id, generation, ticket, base64);
    }
    // Success gives an empty string, which lets the case tables use an empty answer for "saved"
    // and compare both outcomes in one line.
    static std::string error_of(const shell::CommandResult& r) {
        return r ? std::string() : r.error().get<std::string>();
    }
    // Temporaries are recognised by their .tmp prefix alone. If the commit names them otherwise,
    // change this too, or the check passes whatever is left behind.
    bool no_temporary_left() const {
        for (const auto& n : dir.names())
            if (n.starts_with(".tmp")) return false;
        return true;
    }

    std::shared_ptr<NativeFileBroker> broker = std::make_shared<NativeFileBroker>();
    std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
    std::shared_ptr<FaultFileSystem> fs = std::make_shared<FaultFileSystem>();
    testing::ScratchDir dir;
    // select() takes a fresh id each time and does not check the bound, so one test may select at
    // most 128 times. ChunkEdgesAreJudgedAsTheWhole comes closest with 103: 10 sequences, 5
    // offsets and 2 endings, then 3 texts.
    std::vector<std::string> ids = [] {
        std::vector<std::string> v;
        for (int i = 0; i < 128; ++i) v.push_back(ops::new_uuid_v4());
        return v;
    }();
    std::size_t next_id = 0;
    std::string operation_id, generation;
};

TEST_F(SaveCommit, WritesNewFileAndAnswersReceipt) {
    const auto ticket = select("成绩.csv");
    auto r = commit(ticket, b64(kCsv));
    ASSERT_TRUE(r.has_value()) << error_of(r);
    const Json& receipt = std::get<Json>(*r);
    // The expected receipt is parsed and dumped again so that spacing and escaping match on both
    // sides and only the content is compared.
    EXPECT_EQ(receipt.dump(),
              Json::parse(R"({"status":"saved","operationId":")" + operation_id +
                          R"(","name":"成绩.csv","byteLength":)" + std::to_string(kCsv.size()) +
                          R"(,"sha256":")" + sha256_hex(kCsv) + R"("})")
                  .dump());
    EXPECT_EQ(dir.read("成绩.csv"), kCsv);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"成绩.csv"});
    struct stat st {};
    ::stat(dir.file("成绩.csv").c_str(), &st);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(broker->current.has_value());  // the commit ends the operation
    // The folder is synced after the rename as well as the file before it.
    EXPECT_EQ(fs->calls(Call::FullSync), 2);
    // A second commit with the same ticket finds no operation.
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kNotCurrent);
}

TEST_F(SaveCommit, ShortWritesAndReadsStillSaveEverything) {
    // The limit holds for writes and for the read-back. A commit that took one call as the whole
    // transfer would store 7 bytes, or compare just 7.
    fs->limit_chunk(7);
    const auto ticket = select("a.csv");
    ASSERT_TRUE(commit(ticket, b64(kCsv)).has_value());
    EXPECT_EQ(dir.read("a.csv"), kCsv);
}

TEST_F(SaveCommit, TicketChecksLeaveOperationAsItWas) {
    select("a.csv");
    EXPECT_EQ(error_of(commit("not-a-uuid", b64(kCsv))), msg::kSaveTicketInvalid);
    EXPECT_EQ(error_of(commit(ops::new_uuid_v4(), b64(kCsv))), msg::kSaveTicketInvalid);
    // A wrong ticket does not use up the operation: it stays at its stage and the right ticket
    // could still commit. Refused content, by contrast, ends it.
    ASSERT_TRUE(broker->current.has_value());
    EXPECT_EQ(broker->current->stage, FileOperationStage::SaveTargetSelected);
    // The ticket and the text are bad here as well, so the answers also pin the order: generation
    // and window are judged before either. The leading zero makes the generation invalid as text,
    // whatever number it stands for.
    EXPECT_EQ(error_of(commit_save("main", *broker, operation_id, "01", "x", "")), msg::kInvalidGeneration);
    EXPECT_EQ(error_of(commit_save("other", *broker, operation_id, generation, "x", "")),
              msg::kNotMainWindow);
}

struct ContentCase {
    const char* label;
    std::string base64;
    SaveKind kind;
    std::string_view error;
};

TEST_F(SaveCommit, RefusedContentEndsOperationWithoutWriting) {
    // The line break sits between two whole groups of four and is refused even there. YWI is "ab"
    // without its closing =. In the last row 2048 bytes follow the marker, one more than the PDF
    // rule allows.
    const ContentCase cases[] = {
        {"empty", "", SaveKind::Csv, msg::kContentSize},
        {"line break", b64(kCsv).insert(4, "\n"), SaveKind::Csv, msg::kBase64Invalid},
        {"no padding", "YWI", SaveKind::Csv, msg::kBase64Invalid},
        {"zero byte", b64(std::string("a\0b", 3)), SaveKind::Csv, msg::kContentInvalid},
        {"bad utf-8", b64("a\xC3"), SaveKind::Csv, msg::kContentInvalid},
        {"no pdf header", b64("hello %%EOF"), SaveKind::Pdf, msg::kContentInvalid},
        {"late eof", b64("%PDF-1.4 %%EOF" + std::string(2048, ' ')), SaveKind::Pdf, msg::kContentInvalid},
    };
    for (const auto& c : cases) {
        // A new operation is selected for each row, because the refusal in the row before has
        // ended the last one.
        const auto ticket = select(std::string("x.") + (c.kind == SaveKind::Pdf ? "pdf" : "csv"), c.kind);
        EXPECT_EQ(error_of(commit(ticket, c.base64)), c.error) << c.label;
        EXPECT_FALSE(broker->current.has_value()) << c.label;
        EXPECT_TRUE(dir.names().empty()) << c.label;
    }
}

TEST_F(SaveCommit, SizeLimitsAreExact) {
    // 32 MiB decodes from exactly 44,739,244 Base64 bytes.
    std::string content(33'554'432, 'a');
    std::string text = b64(content);
    // 33,554,432 bytes are 11,184,810 triples and 2 bytes over, so 11,184,811 groups of four
    // characters, the last with one =.
    ASSERT_EQ(text.size(), 44'739'244u);
    auto ticket = select("big.csv");
    auto r = commit(ticket, text);
    ASSERT_TRUE(r.has_value()) << error_of(r);
    EXPECT_EQ(std::get<Json>(*r)["byteLength"], 33'554'432);
    EXPECT_EQ(std::filesystem::file_size(dir.file("big.csv")), 33'554'432u);

    // The text is now 44,739,245 bytes long and its padding is wrong too; the expected answer
    // shows that length is judged first.
    text.push_back('=');
    ticket = select("big2.csv");
    EXPECT_EQ(error_of(commit(ticket, text)), msg::kBase64TooLong);

    // One byte over 32 MiB still fits the text limit (no padding), and is refused once decoded.
    content.push_back('a');
    // The extra byte takes the place of the padding in the last group, so the text length does not
    // change. That is why the limit on the text cannot stand in for the one on decoded bytes.
    text = b64(content);
    ASSERT_EQ(text.size(), 44'739'244u);
    ticket = select("big3.csv");
    EXPECT_EQ(error_of(commit(ticket, text)), msg::kContentSize);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.csv"});
}

// A large text is decoded and checked in chunks of 1 MiB of Base64 (786,432 bytes decoded): a
// character, a broken sequence or a NUL across a chunk's edge, and a text whose last chunk is a few
// bytes of one character, are judged as the whole is.
TEST_F(SaveCommit, ChunkEdgesAreJudgedAsTheWhole) {
    constexpr std::size_t kEdge = 786'432;
    // The first three are whole characters of two, three and four bytes. The others must be
    // refused wherever they fall: cut-off characters, continuation bytes with no lead, a NUL, a
    // lead followed by plain ASCII, a surrogate, and a character with one continuation byte too
    // many.
    const std::string sequences[] = {"\xC3\xA9",         "\xE5\xBC\xA0", "\xF0\x9F\x98\x80",   "\xE5\xBC",
                                     "\x80\x80\x80\x80", "\xF0\x9F\x98", std::string(1, '\0'), "\xC3\x28",
                                     "\xED\xA0\x80",     "\xC3\xA9\x80"};
    for (const auto& seq : sequences) {
        // The sequence starts back bytes before the edge. For the four-byte character, 1 to 3
        // split it across the chunks, 0 puts it wholly after the edge and 4 ends it exactly there.
        for (std::size_t back = 0; back <= 4; ++back) {
            for (const bool at_end : {false, true}) {
                std::string content = std::string(kEdge - back, 'a') + seq;
                if (!at_end) content += std::string(kEdge, 'b');
                // The expected verdict comes from the check on the whole content, so this test
                // pins agreement between the two; what counts as valid is pinned by the rules
                // tests.
                const bool valid = content_is_valid(
                    std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                    SaveKind::Csv);
                const auto ticket = select("edge.csv");
                auto r = commit(ticket, b64(content));
                EXPECT_EQ(error_of(r), valid ? "" : msg::kContentInvalid)
                    << ::testing::PrintToString(seq) << " back " << back << (at_end ? " at end" : "");
                if (r) {
                    EXPECT_EQ(dir.read("edge.csv"), content);
                }
                // The next round selects the same name, and a file left here would make its commit
                // answer kTargetAppeared. When nothing was saved, the removal does nothing.
                std::filesystem::remove(dir.file("edge.csv"));
            }
        }
    }

    // Padding that ends a chunk other than the last, and a stray symbol on either side of an edge.
    const std::string first = b64(std::string(kEdge - 1, 'a'));
    ASSERT_EQ(first.size(), std::size_t{1} << 20);
    ASSERT_EQ(first.back(), '=');
    std::string stray_before = b64(std::string(2 * kEdge, 'a'));
    // The last symbol of the first chunk; the other text breaks the first symbol of the second.
    stray_before[(std::size_t{1} << 20) - 1] = '!';
    std::string stray_after = b64(std::string(2 * kEdge, 'a'));
    stray_after[std::size_t{1} << 20] = '*';
    for (const auto& text : {first + b64("bbb"), stray_before, stray_after}) {
        const auto ticket = select("edge.csv");
        EXPECT_EQ(error_of(commit(ticket, text)), msg::kBase64Invalid);
        EXPECT_TRUE(dir.names().empty());
    }
}

// A large document is written into a file with no name while it is still decoded and checked:
// nothing shows in the folder before the checks have passed, refusals answer as before and leave
// nothing behind, and trouble with that file leaves the named temporary to do the work.
TEST_F(SaveCommit, EarlyWriteIntoAFileWithNoName) {
    std::string content;
    while (content.size() < (std::size_t{5} << 19)) content += "姓名,分数\n张三,90\n";
    // The content comes to 2,621,448 bytes and the text to 3,495,264, which is three full chunks
    // of 1 MiB and part of a fourth.
    const std::string text = b64(content);
    // The two counts show which way a save went: linked counts attempts to name the unnamed file,
    // named_temporaries counts attempts to create a named one. A pair of 1 and 1 means the link
    // was tried, failed, and the named temporary took over.
    struct EarlyCase {
        const char* label;
        std::function<void(FaultFileSystem&)> arrange;
        std::string base64;
        std::string_view answer;  // empty: saved
        int linked;               // calls of LinkUnnamed
        int named_temporaries;    // calls of OpenAt
    };
    std::string bad_late = content;
    // This replaces the last byte of the final 三. Like the bad symbol below, it lies in the last
    // chunk, so the earlier chunks have already been accepted when it is found.
    bad_late[bad_late.size() - 5] = '\xFF';
    std::string bad_text = text;
    bad_text[text.size() - 100] = '!';
    // A failed write or an unusable link falls back to the named temporary and still saves. A
    // failed sync, an expired operation or a target that has appeared ends the save with no second
    // try.
    const EarlyCase cases[] = {
        {"saved", [](FaultFileSystem&) {}, text, "", 1, 0},
        {"bad utf-8 late", [](FaultFileSystem&) {}, b64(bad_late), msg::kContentInvalid, 0, 0},
        {"bad symbol late", [](FaultFileSystem&) {}, bad_text, msg::kBase64Invalid, 0, 0},
        {"target appeared",
         [&](FaultFileSystem& f) { f.before(Call::LstatAt, [&] { dir.write("a.csv", "precious"); }); }, text,
         msg::kTargetAppeared, 0, 0},
        {"target appeared before the link",
         [&](FaultFileSystem& f) { f.before(Call::LinkUnnamed, [&] { dir.write("a.csv", "precious"); }); },
         text, msg::kRenameFailed, 1, 0},
        {"ended before the link",
         [&](FaultFileSystem& f) { f.before(Call::FullSync, [&] { clock->advance(181s); }); }, text,
         msg::kEndedBeforeRename, 0, 0},
        {"sync", [](FaultFileSystem& f) { f.fail(Call::FullSync, EIO, 1); }, text, msg::kSyncFailed, 0, 0},
        {"no such files here", [](FaultFileSystem& f) { f.fail(Call::OpenUnnamed, EOPNOTSUPP); }, text, "", 0,
         1},
        {"a failed write", [](FaultFileSystem& f) { f.fail(Call::Write, EIO, 1); }, text, "", 0, 1},
        {"no link from /proc", [](FaultFileSystem& f) { f.fail(Call::LinkUnnamed, ENOENT); }, text, "", 1, 1},
    };
    for (const auto& c : cases) {
        // A fresh layer per row starts its counts, faults and hooks from nothing. The broker holds
        // its own pointer, so it has to be given the new one.
        fs = std::make_shared<FaultFileSystem>();
        fs->allow_unnamed();
        broker->fs = fs;
        c.arrange(*fs);
        bool visible_while_written = false;
        // Each kind of call has one hook, so a row that set its own on Write would lose it here. A
        // fault on Write is kept separately and still strikes, after this hook has run.
        fs->before(Call::Write, [&] { visible_while_written |= !dir.names().empty(); });
        const auto ticket = select("a.csv");
        auto r = commit(ticket, c.base64);
        EXPECT_EQ(error_of(r), c.answer) << c.label;
        EXPECT_EQ(fs->calls(Call::LinkUnnamed), c.linked) << c.label;
        EXPECT_EQ(fs->calls(Call::OpenAt), c.named_temporaries) << c.label;
        // A named temporary does show in the folder while it is written, so the rule is applied to
        // rows that make none.
        EXPECT_FALSE(visible_while_written && c.named_temporaries == 0) << c.label;
        EXPECT_TRUE(no_temporary_left()) << c.label;
        // Refused rows are told apart by the first letter of the label: t means that a.csv was
        // planted and must survive, anything else that the folder must be empty. Keep to this when
        // adding a row.
        if (c.answer.empty()) {
            EXPECT_EQ(dir.read("a.csv"), content) << c.label;
            EXPECT_EQ(std::get<Json>(*r)["sha256"], sha256_hex(content)) << c.label;
            struct stat st {};
            ::stat(dir.file("a.csv").c_str(), &st);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.label;
        } else if (c.label[0] == 't') {
            EXPECT_EQ(dir.read("a.csv"), "precious") << c.label;
        } else {
            EXPECT_TRUE(dir.names().empty()) << c.label;
        }
        EXPECT_LE(dir.names().size(), 1u) << c.label;
        std::filesystem::remove(dir.file("a.csv"));
    }
}

TEST_F(SaveCommit, TargetCreatedBeforeCommitIsNeverOverwritten) {
    const auto ticket = select("a.csv");
    dir.write("a.csv", "precious");
    // The file is there before the commit starts, so the check for an existing target finds it.
    // When it appears later, the tests below expect the rename to fail instead.
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kTargetAppeared);
    EXPECT_EQ(dir.read("a.csv"), "precious");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.csv"});
}

TEST_F(SaveCommit, TargetCreatedDuringWriteIsNeverOverwritten) {
    const auto ticket = select("a.csv");
    // The hook runs right before the real rename, after the target was found absent. From here on
    // just the no-replace form of the rename protects the other file.
    fs->before(Call::Rename, [&] { dir.write("a.csv", "precious"); });
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kRenameFailed);
    EXPECT_EQ(dir.read("a.csv"), "precious");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.csv"});
}

TEST_F(SaveCommit, TargetCreatedDuringLinkFallbackIsNeverOverwritten) {
    const auto ticket = select("a.csv");
    // EINVAL sends the commit to the link fallback, and a hard link fails when the name exists, so
    // the planted file is kept on this path as well.
    fs->fail(Call::Rename, EINVAL);
    fs->before(Call::Link, [&] { dir.write("a.csv", "precious"); });
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kRenameFailed);
    EXPECT_EQ(dir.read("a.csv"), "precious");
    EXPECT_TRUE(no_temporary_left());
}

// The answer and target_exists are separate because a save can report an error with its file in
// place: the read-back runs after the rename.
struct FaultCase {
    const char* label;
    Call call;
    int error;
    int times;
    std::string_view answer;  // empty: saved
    bool target_exists;
};

TEST_F(SaveCommit, EachFileCallFailing) {
    // EEXIST is retried under another name, but not without end: three in a row still save, a
    // constant one gives up. EINTR is retried. The sync fault strikes once and so hits the first
    // sync, the file's, before the rename. EXDEV, unlike EINVAL, does not lead to the link
    // fallback, which would have left the target in place.
    const FaultCase cases[] = {
        {"realpath", Call::Realpath, ENOENT, -1, msg::kFolderChanged, false},
        {"open folder", Call::Open, ENOENT, -1, msg::kFolderChanged, false},
        {"create temporary", Call::OpenAt, EACCES, -1, msg::kTempCreateFailed, false},
        {"temporary names taken", Call::OpenAt, EEXIST, -1, msg::kTempCreateFailed, false},
        {"temporary name taken a few times", Call::OpenAt, EEXIST, 3, "", true},
        {"interrupted create", Call::OpenAt, EINTR, 2, "", true},
        {"write", Call::Write, EIO, -1, msg::kWriteFailed, false},
        {"interrupted write", Call::Write, EINTR, 2, "", true},
        {"sync", Call::FullSync, EIO, 1, msg::kSyncFailed, false},
        {"interrupted sync", Call::FullSync, EINTR, 1, "", true},
        {"rename across devices", Call::Rename, EXDEV, -1, msg::kRenameFailed, false},
        {"seek for read-back", Call::Seek, EIO, -1, msg::kReadBackFailed, true},
        {"read-back", Call::Read, EIO, -1, msg::kReadBackFailed, true},
    };
    for (const auto& c : cases) {
        fs = std::make_shared<FaultFileSystem>();
        broker->fs = fs;
        fs->fail(c.call, c.error, c.times);
        const auto ticket = select("a.csv");
        auto r = commit(ticket, b64(kCsv));
        EXPECT_EQ(error_of(r), c.answer) << c.label;
        EXPECT_EQ(std::filesystem::exists(dir.file("a.csv")), c.target_exists) << c.label;
        EXPECT_TRUE(no_temporary_left()) << c.label;
        EXPECT_FALSE(broker->current.has_value()) << c.label;
        // Rows that save, or fail at the read-back, leave a.csv behind, and the next row would
        // then be refused for an existing target.
        std::filesystem::remove(dir.file("a.csv"));
    }
}

TEST_F(SaveCommit, RenameUnsupportedByFileSystemUsesLinkThisTimeOnly) {
    fs->fail(Call::Rename, EINVAL, 1);
    auto ticket = select("a.csv");
    ASSERT_TRUE(commit(ticket, b64(kCsv)).has_value());
    // A link adds a second name for the same file, so this also shows that the temporary name was
    // removed afterwards.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"a.csv"});
    EXPECT_EQ(fs->calls(Call::Link), 1);
    EXPECT_TRUE(broker->exclusive_rename_available.load());
    ticket = select("b.csv");
    ASSERT_TRUE(commit(ticket, b64(kCsv)).has_value());
    // The second commit tries the rename again and succeeds, so the fallback was not remembered.
    EXPECT_EQ(fs->calls(Call::Rename), 2);
}

TEST_F(SaveCommit, RenameMissingFromKernelSwitchesToLinkForGood) {
    fs->fail(Call::Rename, ENOSYS);
    auto ticket = select("a.csv");
    ASSERT_TRUE(commit(ticket, b64(kCsv)).has_value());
    EXPECT_FALSE(broker->exclusive_rename_available.load());
    ticket = select("b.csv");
    ASSERT_TRUE(commit(ticket, b64(kCsv)).has_value());
    // The first commit met ENOSYS and cleared the flag on the broker; the second went straight to
    // the link, leaving one rename call and two links.
    EXPECT_EQ(fs->calls(Call::Rename), 1);
    EXPECT_EQ(fs->calls(Call::Link), 2);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.csv", "b.csv"}));
}

TEST_F(SaveCommit, FolderSwappedAfterSelectionIsRefused) {
    testing::ScratchDir elsewhere;
    const auto chosen = dir.path() / "chosen";
    std::filesystem::create_directory(chosen);
    auto ticket = select("a.csv");
    // select() recorded the scratch folder, so the target is pointed at the subfolder by hand. The
    // recorded device can stay, as the subfolder was created on the same file system.
    broker->current->save_target->folder = chosen.string();
    broker->current->save_target->path = (chosen / "a.csv").string();
    struct stat st {};
    ::stat(chosen.c_str(), &st);
    broker->current->save_target->folder_inode = st.st_ino;

    // Replaced by a link to another folder.
    std::filesystem::rename(chosen, dir.path() / "moved");
    std::filesystem::create_directory_symlink(elsewhere.path(), chosen);
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kFolderChanged);
    EXPECT_TRUE(elsewhere.names().empty());

    // Replaced by another folder of the same name: same path, another directory.
    ticket = select("a.csv");
    // This removes the link itself, not the folder it leads to.
    std::filesystem::remove(chosen);
    std::filesystem::create_directory(chosen);
    broker->current->save_target->folder = chosen.string();
    broker->current->save_target->path = (chosen / "a.csv").string();
    // The inode recorded before the swap. That folder was moved away rather than deleted, so its
    // number is still taken and the new folder must have another, which leaves the inode as the
    // one thing that gives it away.
    broker->current->save_target->folder_inode = st.st_ino;
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kFolderChanged);
    EXPECT_TRUE(std::filesystem::is_empty(chosen));
}

TEST_F(SaveCommit, ExpiryDuringTheWriteStopsBeforeTheFinalName) {
    auto ticket = select("a.csv");
    // The 181 seconds pass while the target is being checked, and the expired operation must be
    // noticed before anything is written.
    fs->before(Call::LstatAt, [&] { clock->advance(181s); });
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kEndedBeforeWrite);
    EXPECT_TRUE(dir.names().empty());

    // Hooks stay until replaced. The old one would expire the second operation at the same early
    // point, and the sync would not be reached.
    fs->before(Call::LstatAt, [] {});
    ticket = select("a.csv");
    // The first sync is the temporary's, so the operation expires with the data written but not
    // yet under its final name; the temporary has to go too.
    fs->before(Call::FullSync, [&] { clock->advance(181s); });
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kEndedBeforeRename);
    EXPECT_TRUE(dir.names().empty());
}

TEST_F(SaveCommit, ReadBackThatDiffersIsReported) {
    const auto ticket = select("a.csv");
    // The seek opens the read-back, when the file already has its final name. The stream is a
    // temporary, closed at the end of the statement, so the tail is in the file before the commit
    // reads it.
    fs->before(Call::Seek, [&] { std::ofstream(dir.file("a.csv"), std::ios::app) << "tail"; });
    EXPECT_EQ(error_of(commit(ticket, b64(kCsv))), msg::kVerifyFailed);
    EXPECT_EQ(dir.read("a.csv"), kCsv + "tail");  // the file stays: it may be what the user wanted
}

}  // namespace
}  // namespace quillora::core::files
