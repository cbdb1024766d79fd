// The file commands as the page would use them, through the quillora-bridge executable: each
// answer is read before the next line is written, so tickets flow from one call to the next.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/files/files_fixture.h"

namespace {

using Json = nlohmann::ordered_json;
using quillora::testing::b64;
using quillora::testing::ScratchDir;

// Starts the bridge executable as a child process and talks to it over two pipes, one JSON value
// per line in each direction. call() writes a command and blocks for one answer, while send()
// writes without reading, for lines that get no answer or whose answer comes later. finish() ends
// the input, collects what is still to come and gives the exit status. The tests use it to run
// save and image selection from start to end, passing on the tickets they receive.
class Bridge {
  public:
    Bridge() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
        // The child puts the pipes on its standard input and output and closes the original
        // descriptors. It must not keep a write end of its own input, or it would never see the
        // end of that input. If the program can't be started, the child exits with 127.
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
            ::execl(QUILLORA_BRIDGE_EXE, QUILLORA_BRIDGE_EXE, nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    ~Bridge() {
        // Closing the input first lets the child reach the end of it and exit; waiting before that
        // could block forever.
        if (to_) std::fclose(to_);
        std::fclose(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    void send(const Json& line) {
        const std::string text = line.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), to_);
        // Without the flush the line could stay in the buffer while answer() waits for a reply to
        // it.
        std::fflush(to_);
    }
    // Blocks until a full line arrives. At the end of the output it returns a null Json, which
    // finish() uses as its stop sign. getline() allocates and grows the buffer, so long answers
    // fit and the buffer must be freed here.
    Json answer() {
        char* line = nullptr;
        size_t cap = 0;
        const ssize_t n = ::getline(&line, &cap, from_);
        Json value = n > 0 ? Json::parse(line) : Json();
        std::free(line);
        return value;
    }
    Json call(const std::string& cmd, const Json& args) {
        send({{"cmd", cmd}, {"args", args}});
        return answer();
    }
    // Ends the input and answers the exit status.
    int finish(std::vector<Json>* rest = nullptr) {
        std::fclose(to_);
        to_ = nullptr;
        // Reads to the end before waiting for the exit, because a child blocked on a full output
        // pipe would never exit.
        for (Json a = answer(); !a.is_null(); a = answer())
            if (rest) rest->push_back(a);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WEXITSTATUS(status);
    }

  private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// Two different ids, so the second save in SaveFlow begins an operation of its own and the
// generation goes from 1 to 2.
const char* kId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
const char* kId2 = "6f1c2a4e-8b3d-4c5e-9f60-7a8b9c0d1e2f";

TEST(BridgeFiles, SaveFlow) {
    ScratchDir dir;
    Bridge bridge;
    auto begun = bridge.call("native_begin_file_operation", {{"operationId", kId}});
    ASSERT_EQ(begun["ok"]["generation"], "1");
    // The panel's answer is sent ahead of the command that opens the panel. It gets no reply line,
    // hence send(); reading one here would block.
    bridge.send({{"panel", dir.file("report.pdf")}});
    auto sel =
        bridge.call("native_select_save_target",
                    {{"operationId", kId}, {"generation", "1"}, {"filename", "draft.pdf"}, {"kind", "pdf"}});
    ASSERT_EQ(sel["ok"]["status"], "selected") << sel.dump();
    const std::string pdf = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
    auto saved = bridge.call("native_commit_save", {{"operationId", kId},
                                                    {"generation", "1"},
                                                    {"ticket", sel["ok"]["ticket"]},
                                                    {"contentBase64", b64(pdf)}});
    EXPECT_EQ(saved["ok"]["status"], "saved") << saved.dump();
    // The name comes from the path chosen in the panel, not from the suggested draft.pdf.
    EXPECT_EQ(saved["ok"]["name"], "report.pdf");
    EXPECT_EQ(dir.read("report.pdf"), pdf);

    // The same name again: the existing file stays as it is.
    bridge.call("native_begin_file_operation", {{"operationId", kId2}});
    bridge.send({{"panel", dir.file("report.pdf")}});
    auto again =
        bridge.call("native_select_save_target",
                    {{"operationId", kId2}, {"generation", "2"}, {"filename", "r.pdf"}, {"kind", "pdf"}});
    EXPECT_EQ(again, Json({{"err", "目标已存在；请选择新文件名，应用不会覆盖已有文件"}}));
    EXPECT_EQ(bridge.finish(), 0);
    // Read after the bridge has exited, so a late write would show up here too.
    EXPECT_EQ(dir.read("report.pdf"), pdf);
}

// Checks that a large image survives the trip whole. The file is a PNG signature of 8 bytes filled
// up to 20 MiB (20,971,520 bytes), and its base64 form, about a third longer, comes back as a
// single line.
TEST(BridgeFiles, PickAndReadImageBytes) {
    ScratchDir dir;
    std::string big = std::string("\x89PNG\r\n\x1A\n", 8);
    big.resize(20 * 1024 * 1024, '\x5A');
    dir.write("big.png", big);
    dir.write("small.jpg", "\xFF\xD8\xFF small");
    Bridge bridge;
    bridge.call("native_begin_file_operation", {{"operationId", kId}});
    // An array stands for a selection of several files. The checks below rely on the answer
    // listing them in this order, with big.png first.
    bridge.send({{"panel", Json::array({dir.file("big.png"), dir.file("small.jpg")})}});
    auto sel = bridge.call("native_pick_images", {{"operationId", kId}, {"generation", "1"}});
    ASSERT_EQ(sel["ok"]["files"].size(), 2u) << sel.dump();
    auto bytes =
        bridge.call("native_read_selected_image",
                    {{"operationId", kId}, {"generation", "1"}, {"ticket", sel["ok"]["files"][0]["ticket"]}});
    // This answer carries its data at the top level, not under "ok" as the others do.
    EXPECT_EQ(bytes["bytes"], b64(big));
    EXPECT_EQ(bridge.finish(), 0);
}

TEST(BridgeFiles, OpenPanelAtEndOfInputIsDismissed) {
    Bridge bridge;
    bridge.call("native_begin_file_operation", {{"operationId", kId}});
    // No panel line was sent before this, so the command is left waiting for one. call() would
    // block here, since the answer comes only once finish() closes the input.
    bridge.send(
        {{"cmd", "native_select_save_target"},
         {"args", {{"operationId", kId}, {"generation", "1"}, {"filename", "a.csv"}, {"kind", "csv"}}}});
    std::vector<Json> rest;
    EXPECT_EQ(bridge.finish(&rest), 0);
    // The answer to the begin command was already read by call(), so the cancelled selection is
    // the only one left.
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0]["ok"]["status"], "cancelled");
}

}  // namespace
