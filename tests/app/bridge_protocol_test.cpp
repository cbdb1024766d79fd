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

std::vector<Json> run_driver(const std::vector<std::string>& lines) {
    char path[] = "/tmp/bridge-input-XXXXXX";
    const int fd = ::mkstemp(path);
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    EXPECT_EQ(::write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fd);
    const std::string cmd = std::string(QUILLORA_BRIDGE_EXE) + " < " + path;
    FILE* out = ::popen(cmd.c_str(), "r");
    std::vector<Json> answers;
    char* line = nullptr;
    size_t cap = 0;
    while (::getline(&line, &cap, out) > 0) answers.push_back(Json::parse(line));
    std::free(line);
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

TEST(BridgeProtocol, EmptyInputEndsCleanly) { EXPECT_TRUE(run_driver({}).empty()); }

}  // namespace
