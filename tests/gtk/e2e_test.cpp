// End to end: the real program's wiring in the real WebKitGTK window under a private Xvfb, with
// the embedded front end; one run of the harness, each test reads its part of the report.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "shell/json.h"
#include "tests/gtk/harness_run.h"
#include "tests/gtk/x_session.h"

namespace {

using quillora::Json;

// Runs the harness program once for the whole suite and keeps its JSON report in static storage,
// so that most tests are plain reads of one finished run. Set-up starts the X session first,
// because the harness inherits this process's environment, then runs the "e2e" scenario, cuts out
// the marked line and parses it. Tests read what the page recorded through page() and the rest
// through report(). The menu test at the end stands apart: it starts its own display, bus and
// process, because it judges how that process exits.
class EndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A fatal assertion inside a helper returns from the helper alone; this wrapper makes
        // set-up stop here too, before a harness is started without a display.
        ASSERT_NO_FATAL_FAILURE(quillora::testing::start_x_session(xvfb_, bus_));
        const std::filesystem::path artifacts = std::filesystem::path(QUILLORA_E2E_ARTIFACTS);
        std::filesystem::create_directories(artifacts);
        const std::string home = artifacts / "home";
        // Succeeds quietly when the directory is already there, so repeated runs share this home.
        // HOME is pointed at it below to keep the program's per-user files out of the real home
        // directory.
        std::filesystem::create_directories(home);
        ::setenv("QUILLORA_E2E_ARTIFACTS", artifacts.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        // The child copies the environment when it starts, so the two variables above must be set
        // before this call. It returns once the harness has closed its stdout and ended.
        const std::string text =
            quillora::testing::run_harness(QUILLORA_E2E_EXE, "e2e", artifacts / "e2e.stderr");
        // The marker includes its trailing space, so the text that comes back starts at the JSON
        // itself.
        const auto line = quillora::testing::marked_line(text, "E2E-REPORT ");
        ASSERT_TRUE(line) << "no report; output: " << text;
        report_ = new Json(Json::parse(*line));
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also works when set-up stopped before the
        // report existed.
        delete report_;
        delete bus_;
        delete xvfb_;
    }
    static const Json& page() { return (*report_)["page"]["results"]; }
    static const Json& report() { return *report_; }

    // Static because gtest makes a new fixture object for each test, while suite set-up and
    // tear-down have no object at all.
    static inline quillora::testing::Xvfb* xvfb_ = nullptr;
    static inline quillora::testing::SessionBus* bus_ = nullptr;
    static inline Json* report_ = nullptr;
};

TEST_F(EndToEnd, PageRanWithoutError) {
    // Looks beside "results", not inside it: page() starts one level lower and would not show this
    // key.
    ASSERT_FALSE(report()["page"].contains("error")) << report()["page"].dump(2);
}

TEST_F(EndToEnd, SystemHttpFlagIsTrueAndReadOnly) {
    const Json& f = page()["flag"];
    EXPECT_EQ(f["value"], true);
    EXPECT_EQ(f["writable"], false);
    EXPECT_EQ(f["enumerable"], false);
    // Being non-configurable is what makes the rest last: otherwise the page could redefine the
    // property and make it writable again.
    EXPECT_EQ(f["configurable"], false);
    // Assigning to a read-only property throws in strict mode but is silently ignored elsewhere,
    // so the page has to try it in strict code.
    EXPECT_EQ(f["strictAssignThrows"], true);
}

TEST_F(EndToEnd, CommandsRoundTripAndRefusalsArriveAsRejections) {
    const Json& b = page()["bridge"];
    EXPECT_EQ(b["appCommand"]["ok"], true) << b["appCommand"].dump();
    EXPECT_TRUE(b["appCommand"]["value"].is_object());
    // Comparing the whole object pins the refusal flag and the text together, and an unexpected
    // extra field fails as well.
    EXPECT_EQ(b["unknownCommand"],
              (Json{{"ok", false}, {"value", "Command native_no_such_command not found"}}));
    EXPECT_EQ(b["appName"]["value"], "Quillora School");
    EXPECT_EQ(b["title"]["value"], "Quillora School");
    EXPECT_EQ(b["isResizable"]["value"], true);
    EXPECT_EQ(b["innerSize"]["value"]["width"], 1080);
    EXPECT_EQ(b["innerSize"]["value"]["height"], 700);
    // The ACL refuses, with the shell's own error as the rejection value.
    EXPECT_EQ(b["setTitle"],
              (Json{{"ok", false}, {"value", "Command plugin:window|set_title not allowed by ACL"}}));
    EXPECT_EQ(b["dialogConfirm"],
              (Json{{"ok", false}, {"value", "Command plugin:dialog|confirm not allowed by ACL"}}));
    EXPECT_EQ(b["confirmFunction"], b["dialogConfirm"]) << "window.confirm goes to the dialog component";
    EXPECT_EQ(b["fsRead"],
              (Json{{"ok", false}, {"value", "Command plugin:fs|read_file not allowed by ACL"}}));
    EXPECT_EQ(b["foldCall"]["ok"], false);
    EXPECT_EQ(b["badArgs"]["ok"], false);
    EXPECT_TRUE(b["badArgs"]["value"].is_string());
}

TEST_F(EndToEnd, RawBytesArriveAsAnArrayBuffer) {
    const Json& b = page()["bridge"]["bytes"];
    EXPECT_EQ(b["isArrayBuffer"], true);
    // Being an ArrayBuffer says nothing about the contents, so the length and the page's pattern
    // check must hold too.
    EXPECT_EQ(b["length"], 70001);
    EXPECT_EQ(b["pattern"], true);
}

// The real command: a picked image's bytes reach the page as bytes, untouched.
TEST_F(EndToEnd, PickedImageIsReadAsBytes) {
    const Json& i = page()["bridge"]["image"];
    // Each step needs the one before it, so these are assertions that stop the test: without a
    // pick there is no file entry to compare the read with.
    ASSERT_EQ(i["begun"]["ok"], true) << i.dump();
    ASSERT_EQ(i["picked"]["ok"], true) << i.dump();
    ASSERT_TRUE(i.contains("read")) << i.dump();
    EXPECT_EQ(i["read"]["isArrayBuffer"], true) << i.dump();
    // The expected length comes from the pick's own answer, so the test does not depend on the
    // size of the image used.
    EXPECT_EQ(i["read"]["length"], i["picked"]["value"]["files"][0]["byteLength"]);
    EXPECT_EQ(i["picked"]["value"]["files"][0]["mime"], "image/png");
    // These are the first four bytes of a PNG file. 0x89 lies outside ASCII, so a detour through
    // text would be likely to change it.
    EXPECT_EQ(i["read"]["signature"], (Json{0x89, 0x50, 0x4e, 0x47}));
}

TEST_F(EndToEnd, ChannelDeliversInOrder) {
    const Json& c = page()["bridge"]["channel"];
    EXPECT_EQ(c["listen"]["ok"], true);
    // Comparing the whole array checks order and count at once: [2, 1] and [1, 1, 2] both fail.
    EXPECT_EQ(c["payloads"], (Json{1, 2}));
}

TEST_F(EndToEnd, OpenerOpensOnlyTheServiceSite) {
    const Json& b = page()["bridge"];
    const std::string api = QUILLORA_API_ORIGIN;
    EXPECT_EQ(b["openApi"], (Json{{"ok", true}, {"value", nullptr}}));
    for (const char* key : {"openMailto", "openTel", "openOther", "openUserinfo"})
        EXPECT_EQ(b[key]["ok"], false) << key;
    // Opened: the command's address and the link the user clicked; nothing else (no mailto, no
    // script navigation, no pop-up that was not a link).
    const Json& launched = report()["launched"];
    ASSERT_TRUE(launched.is_array());
    EXPECT_NE(std::find(launched.begin(), launched.end(), Json(api + "/help/start")), launched.end())
        << launched;
    EXPECT_NE(std::find(launched.begin(), launched.end(), Json(api + "/docs/linked")), launched.end())
        << launched;
    for (const auto& url : launched) EXPECT_TRUE(url.get<std::string>().starts_with(api + "/")) << url;
}

TEST_F(EndToEnd, MainWindowNeverLeavesTheAppOrigin) {
    const Json& n = page()["navigation"];
    EXPECT_EQ(n["origin"], "quillora://localhost");
    EXPECT_EQ(n["popup"], nullptr);
}

TEST_F(EndToEnd, PageOfAnotherOriginGetsNoBridgeAndIsRefused) {
    const Json& f = report()["foreign"];
    EXPECT_EQ(f["origin"], "https://foreign.example");
    EXPECT_EQ(f["hasBridge"], false);
    // This is the string "undefined", which the page has to have recorded; a missing entry would
    // not compare equal to it.
    EXPECT_EQ(f["flag"], "undefined");
    EXPECT_EQ(f["reply"], (Json{{"ok", false},
                                {"value", "Calls from pages outside the application's origin are refused"}}));
}

TEST_F(EndToEnd, ContentSecurityPolicyIsEnforced) {
    const Json& c = page()["csp"];
    EXPECT_EQ(c["inlineScriptRan"], false);
    EXPECT_EQ(c["inlineStyleColor"], "rgb(1, 2, 3)");
    EXPECT_EQ(c["styleElementWidth"], "123px");
    EXPECT_EQ(c["externalScript"], "error");
    // Violations may come in any number and order, so each flag collects over the whole list.
    bool script_blocked = false, image_blocked = false;
    for (const auto& v : c["violations"]) {
        const std::string d = v["directive"];
        // A prefix match, because a browser may report the narrower "script-src-elem" for a
        // blocked script element.
        script_blocked |= d.starts_with("script-src") &&
                          v["uri"].get<std::string>().find("e2e-probe.js") != std::string::npos;
        image_blocked |= d.starts_with("img-src");
    }
    EXPECT_TRUE(script_blocked) << c["violations"];
    EXPECT_FALSE(image_blocked) << c["violations"];
    // The policy let the image through: its request reached the (loopback) proxy, which answered nothing.
    const std::string connect = std::string("CONNECT ") + QUILLORA_API_HOST + ":443";
    // For an https address a client asks its proxy for "CONNECT host:443" followed by the HTTP
    // version; matching the prefix leaves the version open.
    bool seen = false;
    for (const auto& line : report()["proxy"]) seen |= line.get<std::string>().starts_with(connect);
    EXPECT_TRUE(seen) << report()["proxy"];
}

TEST_F(EndToEnd, AssetsFallBackAndCarryTheirTypes) {
    const Json& a = page()["assets"];
    for (const char* p : {"/", "/index.html", "/no/such/page"}) {
        EXPECT_EQ(a[p]["type"], "text/html") << p;
        EXPECT_EQ(a[p]["root"], true) << p;
        // Stops at "sha256-" because the digest after it changes with the script it covers.
        EXPECT_NE(a[p]["csp"].get<std::string>().find("script-src 'self' 'sha256-"), std::string::npos) << p;
        // The closing "; " pins the end of the directive, so a further source after
        // 'unsafe-inline' would fail.
        EXPECT_NE(a[p]["csp"].get<std::string>().find("style-src 'self' 'unsafe-inline'; "),
                  std::string::npos)
            << p;
    }
    EXPECT_EQ(a["/unsupported"]["unsupported"], true);
    EXPECT_EQ(a["/unsupported"]["type"], "text/html");
    EXPECT_EQ(a["/role-build.json"]["type"], "application/json");
    EXPECT_EQ(a["/assets/e-DS9Jpuq8.js"]["type"], "text/javascript");
    EXPECT_EQ(a["/capability-probe.js"]["type"], "text/javascript");
    EXPECT_EQ(a["/assets/a-B1tQqzkG.css"]["type"], "text/css");
    EXPECT_EQ(a["/unsupported.css"]["type"], "text/css");
    EXPECT_EQ(a["/role-build.json"]["csp"], a["/index.html"]["csp"]) << "every asset carries the policy";
}

TEST_F(EndToEnd, FrontEndRendersTheApplicationShell) {
    // Nobody is signed in here, so the sign-in screen comes first; the signed-in shell and its
    // navigation are checked by the front end's own end-to-end suite.
    const Json& s = page()["shell"];
    EXPECT_EQ(s["screen"], "auth");
    EXPECT_EQ(s["headline"], "Quillora 栖格");
    EXPECT_TRUE(s["theme"] == "light" || s["theme"] == "dark");
}

TEST_F(EndToEnd, WindowHasItsSizeAndMinimum) {
    const Json& w = report()["window"];
    EXPECT_EQ(w["title"], "Quillora School");
    EXPECT_EQ(w["width"], 1080);
    EXPECT_EQ(w["height"], 700);
    EXPECT_EQ(w["resizable"], true);
    EXPECT_EQ(w["decorated"], true);
    EXPECT_EQ(w["deletable"], true);
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(report()["afterShrink"], (Json{{"width", 800}, {"height", 500}}));
    EXPECT_EQ(report()["afterGrow"], (Json{{"width", 1500}, {"height", 950}})) << "no maximum size";
    EXPECT_FALSE(report()["screenshot"].get<std::string>().empty());
}

TEST_F(EndToEnd, WindowStateAsThePageSeesIt) {
    const Json& s = page()["bridge"]["windowState"];
    for (const char* name : {"is_visible", "is_focused", "is_decorated"})
        EXPECT_EQ(s[name]["value"], true) << name;
    for (const char* name : {"is_minimized", "is_maximized", "is_fullscreen"})
        EXPECT_EQ(s[name]["value"], false) << name;
    // At scale 1 logical and physical pixels coincide, which lets the outer size below be compared
    // with 1080 by 700 directly.
    EXPECT_EQ(s["scale_factor"]["value"], 1);
    // No window manager runs on the test's display, so there is no frame around the window.
    EXPECT_EQ(s["outer_size"]["value"], (Json{{"width", 1080}, {"height", 700}}));
}

// The default application menu: File with Quit (Ctrl+Q), Edit with the standard actions; Quit
// ends the event loop and the process leaves with the loop's exit code.
TEST(DefaultMenu, QuitEndsTheProcessWithTheLoopsCode) {
    quillora::testing::Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty());
    xvfb.use();
    quillora::testing::SessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    bus.use();
    // stderr is dropped so that it cannot mix with the report. The command runs through a shell,
    // whose exit status pclose hands back.
    FILE* out = ::popen((std::string(QUILLORA_E2E_EXE) + " quit 2>/dev/null").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[4096];
    // Reads until the program closes its stdout, so the test waits here for Quit to take effect.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    const int status = ::pclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto at = text.find("E2E-MENU ");
    ASSERT_NE(at, std::string::npos) << text;
    // 9 is the length of "E2E-MENU ". For "E2E-MENU {}" and a newline, at is 0 and the newline is
    // at 11, so 11 - 0 - 9 = 2 characters are taken from position 9: "{}".
    const Json menu = Json::parse(text.substr(at + 9, text.find('\n', at) - at - 9));
    // The underscore marks the letter GTK uses as the mnemonic; it is part of the label's text
    // here.
    EXPECT_EQ(menu["menus"], (Json{"_File", "_Edit"}));
    EXPECT_EQ(menu["accels"]["app.quit"], "<Primary>q");
    EXPECT_EQ(menu["accels"]["win.copy"], "<Primary>c");
    EXPECT_EQ(menu["accels"]["win.paste"], "<Primary>v");
    EXPECT_EQ(menu["accels"]["win.select-all"], "<Primary>a");
    EXPECT_EQ(menu["accels"]["win.undo"], "<Primary>z");
    // Checked apart from the accelerators, since a key bound to an action the window lacks would
    // do nothing.
    for (const char* action : {"copy", "paste", "cut", "undo", "redo", "select-all"})
        EXPECT_EQ(menu["windowActions"][action], true) << action;
}

}  // namespace
