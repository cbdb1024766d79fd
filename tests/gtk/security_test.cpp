// The page bridge against hostile page content, in the real window: one run of the harness in its
// "security" mode, whose page script plays a compromised page; each test reads its part.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "shell/json.h"
#include "tests/gtk/harness_run.h"
#include "tests/gtk/xvfb.h"

namespace {

using quillora::Json;

// Runs the harness once in its "security" mode and judges, from the JSON it printed, how the
// bridge answered a page that misuses it. Set-up starts the display, gives the run its own
// artifact and home directories, and then starts the harness, which inherits that environment.
// results() is what the page's script recorded, while report() also holds what became of the main
// frame. The tests read one finished record, so they do not depend on each other's order.
const char* const kMalformedArgs = "The call's arguments are not valid JSON";

class PageBridge : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Stored before the check below, so tear-down still deletes it when the server did not
        // start.
        xvfb_ = new quillora::testing::Xvfb;
        ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
        xvfb_->use();
        const std::filesystem::path artifacts = std::filesystem::path(QUILLORA_E2E_ARTIFACTS) / "security";
        std::filesystem::create_directories(artifacts / "home");
        ::setenv("QUILLORA_E2E_ARTIFACTS", artifacts.c_str(), 1);
        ::setenv("HOME", (artifacts / "home").c_str(), 1);
        const std::string text =
            quillora::testing::run_harness(QUILLORA_E2E_EXE, "security", artifacts / "stderr");
        const auto line = quillora::testing::marked_line(text, "E2E-SECURITY ");
        // Cuts the quoted output to 2000 characters, since a failed run may have printed a great
        // deal.
        ASSERT_TRUE(line) << "no report; output: " << text.substr(0, 2000);
        report_ = new Json(Json::parse(*line));
    }
    static void TearDownTestSuite() {
        delete report_;
        delete xvfb_;
    }
    static const Json& report() { return *report_; }
    static const Json& results() { return (*report_)["security"]["results"]; }

    static inline quillora::testing::Xvfb* xvfb_ = nullptr;
    static inline Json* report_ = nullptr;
};

TEST_F(PageBridge, RanToTheEnd) {
    // Comes before the look inside: without this entry there are no results in which an "error"
    // could be found.
    ASSERT_TRUE(report().contains("security")) << report().dump(2).substr(0, 3000);
    EXPECT_FALSE(results().contains("error")) << results()["error"];
}

// Line breaks, NUL, a 64 KiB name and unpaired surrogates: each name is refused as itself, none
// reaches the command it resembles, and no raw argument text gets past the bridge's own writing.
TEST_F(PageBridge, EveryNameIsComparedByteForByte) {
    const Json& f = results()["framing"];
    for (const char* name : {"lineFeed", "carriageReturn", "nul", "vaultLineFeed", "smuggledArgs", "long",
                             "highSurrogate", "lowSurrogate"}) {
        EXPECT_EQ(f[name]["ok"], false) << name << ": " << f[name];
        // A refusal alone could have come about for another reason, so the page's "exact" flag is
        // required for each name as well.
        EXPECT_EQ(f[name]["exact"], true) << name << ": " << f[name];
    }
    // An ordinary call has to succeed, or a bridge that refused everything would pass the loop
    // above.
    EXPECT_EQ(f["control"]["ok"], true) << f["control"];
    EXPECT_EQ(f["oldShape"], (Json{{"ok", false}, {"value", "malformed call"}}));
    EXPECT_EQ(f["nulInArgs"], (Json{{"ok", false}, {"value", kMalformedArgs}}));
    EXPECT_EQ(f["keyless"], (Json{{"ok", false}, {"value", "Invalid invoke key"}}));
}

TEST_F(PageBridge, ArgumentsNestedPastTheBoundAreRefusedAndTheProcessLivesOn) {
    const Json& d = results()["depth"];
    const Json refused = {{"ok", false}, {"value", kMalformedArgs}};
    // Brackets the bound from both sides: 511 and 512 pass and 513 is refused, so a limit that is
    // off by one fails here.
    EXPECT_EQ(d["d511"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(d["d512"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(d["d513"], refused);
    // The page's own JSON writer gives up first; the frame written by hand reaches the native side.
    EXPECT_EQ(d["d100000"]["ok"], false);
    EXPECT_EQ(d["raw100000"], refused);
    EXPECT_EQ(d["noArgsCommand"], refused) << "refused before any command, even one that reads nothing";
    // A normal answer after the refusals shows that the process is still running and serving
    // calls.
    EXPECT_EQ(d["afterwards"], (Json{{"ok", true}, {"value", "Quillora School"}}));
    // The two are the d511 and d512 payloads; one delivered despite its refusal would raise the
    // count.
    EXPECT_EQ(d["delivered"], 2) << "the two payloads within the bound reached the listener";
}

TEST_F(PageBridge, TwentyPickedImagesReadAtOnceAllArriveIntact) {
    const Json& i = results()["images"];
    ASSERT_EQ(i["files"], 20) << i;
    // The file count is asserted first, so 20 matches means that every picked image arrived
    // intact.
    EXPECT_EQ(i["matched"], 20) << i;
    EXPECT_EQ(i["errors"], Json::array()) << i;
    EXPECT_EQ(i["evicted"], (Json{{"ok", false}, {"value", "the answer's bytes are no longer available"}}));
    // 410 is HTTP's "Gone". Having a status at all means that the request was answered.
    EXPECT_EQ(i["goneStatus"], 410) << "a token that is gone is answered, not a failed load";
    EXPECT_TRUE(i["goneCsp"].is_string());
}

TEST_F(PageBridge, EveryResponseCarriesThePolicyAndNoFrameRunsStrings) {
    const Json& p = results()["policy"];
    const Json& index = p["csp"]["/index.html"];
    ASSERT_TRUE(index.is_string());
    EXPECT_NE(index.get<std::string>().find("script-src 'self'"), std::string::npos);
    // The index page's policy is the reference, so a path with a different policy or none fails
    // under its own name.
    for (const auto& [path, csp] : p["csp"].items()) EXPECT_EQ(csp, index) << path;
    // eval and the Function constructor both turn a string into code, and inline script is a third
    // way in; each is tried separately.
    EXPECT_EQ(p["frameEval"], "blocked");
    EXPECT_EQ(p["frameFunction"], "blocked");
    EXPECT_EQ(p["frameInline"], "blocked");
}

TEST_F(PageBridge, OnlyTheExactHostIsTheAppsOriginAtAnyAddressLength) {
    const Json& o = results()["origin"];
    EXPECT_EQ(o["fetchLocalHost"], "refused");
    // A trailing dot names the same host in DNS, and the opener's parser drops it, but here the
    // spelling must match exactly.
    EXPECT_EQ(o["fetchTrailingDot"], "refused");
    EXPECT_EQ(o["fetchExact"], "served");
    EXPECT_EQ(o["longUrl"], (Json{{"ok", true}, {"value", "Quillora School"}}));
}

TEST_F(PageBridge, BuiltInsReplacedAfterStartNeitherBendNorSeeTheBridge) {
    const Json& g = results()["globals"];
    // Guards the loop below, which would pass without checking anything if the page had recorded
    // no replacements.
    ASSERT_GE(g.size(), 15u) << g;
    for (const auto& [name, r] : g.items()) {
        EXPECT_EQ(r["name"], "Quillora School") << name << ": " << r;
        // An empty list means that the replaced built-in observed nothing of the bridge's traffic.
        EXPECT_EQ(r["seen"], Json::array()) << name << ": " << r;
        // For this replacement the name and the empty "seen" list are still required; the byte and
        // channel results are not judged.
        if (name == "Object.prototype.bytes") continue;
        EXPECT_EQ(r["bytes"], true) << name << ": " << r;
        EXPECT_EQ(r["channel"], true) << name << ": " << r;
    }
}

TEST_F(PageBridge, TenThousandConcurrentCallsEachGetTheirOwnAnswer) {
    const Json& c = results()["concurrency"];
    // Checked along with the wrong answers, since zero wrong would also be true of a run that made
    // no calls.
    EXPECT_EQ(c["calls"], 10000);
    EXPECT_EQ(c["wrong"], 0);
}

// Another asset, an answer's bytes or another spelling of the host never become the main frame's
// document; the page that was shown stays.
TEST_F(PageBridge, MainFrameShowsOnlyTheAppsPages) {
    EXPECT_FALSE(report().contains("landed")) << report()["landed"];
    // Must hold before the next line, which reads inside this entry.
    ASSERT_TRUE(report().contains("security-done"));
    EXPECT_EQ(report()["security-done"]["navigation"]["stillHere"], true);
    // The whole address is compared, so another page of the same origin would fail too.
    EXPECT_EQ(report()["uri"], "quillora://localhost/index.html");
}

}  // namespace
