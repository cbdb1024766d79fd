// The bridge driver's line protocol, through the real executable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Feeds the lines to the driver as its standard input and returns its output, one parsed JSON
// value per line. Input comes from a file, so the driver meets end of input after the last line
// and can exit. Output that is not JSON makes the parse throw, which fails the test.
std::vector<Json> run_driver(const std::vector<std::string>& lines) {
    char path[] = "/tmp/bridge-input-XXXXXX";
    // mkstemp() writes the final name over the X characters, hence a writable array and not a
    // string literal.
    const int fd = ::mkstemp(path);
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fd);
    const std::string cmd = std::string(QUILLORA_BRIDGE_EXE) + " < " + path;
    FILE* out = ::popen(cmd.c_str(), "r");
    std::vector<Json> answers;
    // getline() allocates this buffer and enlarges it as needed, so it is reused for every line
    // and freed once after the loop.
    char* line = nullptr;
    size_t cap = 0;
    while (::getline(&line, &cap, out) > 0) answers.push_back(Json::parse(line));
    std::free(line);
    // pclose() waits for the driver to end, so the input file is removed only after that. Every
    // test using this helper also checks for exit status 0.
    EXPECT_EQ(WEXITSTATUS(::pclose(out)), 0);
    ::unlink(path);
    return answers;
}

TEST(BridgeProtocol, AnswersEveryRequestLineInOrder) {
    const auto answers = run_driver({
        R"({"cmd":"plugin:app|name"})",
        R"({"cmd":"plugin:quillora-fold|x","args":{}})",
        R"(this is not json)",
        R"({"args":{}})",
        R"({"cmd":"native_unknown"})",
        R"({"cmd":"plugin:app|name","key":"wrong"})",
        R"({"cmd":"plugin:app|name","origin":"https://elsewhere.example"})",
        R"({"cmd":"plugin:app|name","window":"nowhere"})",
        R"({"panel":null})",
        R"({"openWindow":"aux"})",
        R"({"cmd":"plugin:window|title","window":"aux"})",
        R"({"cmd":"plugin:app|version"})",
    });
    // Twelve lines go in and ten answers come out: the "panel" and "openWindow" lines set
    // something up and are not answered. From index 8 on, an answer therefore sits two places
    // before its request.
    ASSERT_EQ(answers.size(), 10u);
    EXPECT_EQ(answers[0], Json({{"ok", "Quillora School"}}));
    EXPECT_EQ(answers[1], Json({{"err", "Command plugin:quillora-fold|x not allowed by ACL"}}));
    EXPECT_TRUE(answers[2].contains("err"));
    EXPECT_TRUE(answers[3].contains("err"));
    EXPECT_EQ(answers[4], Json({{"err", "Command native_unknown not found"}}));
    EXPECT_EQ(answers[5], Json({{"err", "Invalid invoke key"}}));
    EXPECT_TRUE(answers[6]["err"].get<std::string>().find("origin") != std::string::npos);
    EXPECT_TRUE(answers[7].contains("err"));
    // Every grant is for the window "main" only.
    EXPECT_EQ(answers[8], Json({{"err", "Command plugin:window|title not allowed by ACL"}}));
    EXPECT_EQ(answers[9], Json({{"ok", "2.1.1"}}));
}

TEST(BridgeProtocol, EmptyInputEndsCleanly) {
    EXPECT_TRUE(run_driver({}).empty());
}

// Arguments nested past the bound are refused as not valid JSON, before any value is copied, for
// a command that reads them and for one that reads none; the process lives on.
TEST(BridgeProtocol, DeeplyNestedArgumentsAreRefusedAtTheBound) {
    // nested(2) gives "[[]]", so the depth is the number of arrays inside each other.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // The arguments object is one level; its payload holds the rest.
    auto emit = [&](std::size_t args_depth) {
        return R"({"cmd":"plugin:event|emit","args":{"event":"deep","payload":)" + nested(args_depth - 1) +
               "}}";
    };
    // The bound is 512 levels: emit(512) is one object around 511 arrays and passes, while
    // emit(513) is one level too deep. The bare arrays have no object around them, so there
    // nested(513) alone is past the bound.
    const auto answers = run_driver({
        emit(511),
        emit(512),
        emit(513),
        emit(100'000),
        R"({"cmd":"plugin:app|name","args":)" + nested(100'000) + "}",
        R"({"cmd":"plugin:app|name","args":)" + nested(513) + "}",
        R"({"cmd":"plugin:app|name"})",
    });
    const Json refused = {{"err", "The call's arguments are not valid JSON"}};
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_EQ(answers[0], Json({{"ok", nullptr}}));
    EXPECT_EQ(answers[1], Json({{"ok", nullptr}}));
    EXPECT_EQ(answers[2], refused);
    EXPECT_EQ(answers[3], refused);
    EXPECT_EQ(answers[4], refused);
    EXPECT_EQ(answers[5], refused);
    // An ordinary call after the refusals shows that the same process still answers.
    EXPECT_EQ(answers[6], Json({{"ok", "Quillora School"}}));
}

}  // namespace
