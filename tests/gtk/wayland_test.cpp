// The first-screen window test under a Wayland compositor (weston's headless backend): the same
// harness as the X11 end-to-end run, with the client's Wayland requests logged, so the test sees
// what the window told the compositor (its app id and minimum size) as well as what the page saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/json.h"
#include "tests/gtk/harness_run.h"
#include "tests/gtk/session_bus.h"
#include "tests/gtk/weston.h"

namespace {

using quillora::Json;

class Wayland : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::filesystem::path artifacts = std::filesystem::path(QUILLORA_E2E_ARTIFACTS) / "wayland";
        std::filesystem::create_directories(artifacts / "home");
        weston_ = new quillora::testing::Weston(artifacts / "runtime");
        ASSERT_FALSE(weston_->display().empty()) << "weston did not start";
        weston_->use();
        bus_ = new quillora::testing::SessionBus;
        ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        bus_->use();
        ::setenv("HOME", (artifacts / "home").c_str(), 1);
        ::setenv("QUILLORA_E2E_ARTIFACTS", artifacts.c_str(), 1);
        ::setenv("WAYLAND_DEBUG", "client", 1);
        const std::filesystem::path log = artifacts / "e2e.stderr";
        const std::string text = quillora::testing::run_harness(QUILLORA_E2E_EXE, "e2e", log);
        ::unsetenv("WAYLAND_DEBUG");
        const auto line = quillora::testing::marked_line(text, "E2E-REPORT ");
        ASSERT_TRUE(line) << "no report; output: " << text;
        report_ = new Json(Json::parse(*line));
        std::ifstream in(log);
        requests_ = new std::vector<std::string>;
        for (std::string line; std::getline(in, line);)
            if (line.find("-> xdg_") != std::string::npos) requests_->push_back(line);
    }
    static void TearDownTestSuite() {
        delete requests_;
        delete report_;
        delete bus_;
        delete weston_;
    }
    static const Json& report() { return *report_; }
    static const Json& bridge() { return (*report_)["page"]["results"]["bridge"]; }

    // The arguments of each logged request of that name on the main window's toplevel or surface
    // (the first toplevel titled "Quillora School", and the surface it was made from).
    static std::vector<std::vector<std::string>> calls(const std::string& name) {
        static const std::regex title(R"(xdg_toplevel@(\d+)\.set_title\("Quillora School"\))");
        std::string toplevel;
        for (const auto& line : *requests_) {
            std::smatch m;
            if (std::regex_search(line, m, title)) {
                toplevel = m[1].str();
                break;
            }
        }
        std::vector<std::vector<std::string>> out;
        if (toplevel.empty()) return out;
        std::string surface;
        const std::regex made(R"(xdg_surface@(\d+)\.get_toplevel\(new id xdg_toplevel@)" + toplevel +
                              R"(\))");
        for (const auto& line : *requests_) {
            std::smatch m;
            if (std::regex_search(line, m, made)) surface = m[1].str();
        }
        const std::regex re("xdg_(toplevel@" + toplevel + "|surface@" + surface + ")\\." + name +
                            "\\(([^)]*)\\)");
        for (const auto& line : *requests_) {
            std::smatch m;
            if (!std::regex_search(line, m, re)) continue;
            std::vector<std::string> args;
            std::stringstream ss(m[2].str());
            for (std::string a; std::getline(ss, a, ',');) {
                a.erase(0, a.find_first_not_of(' '));
                args.push_back(a);
            }
            out.push_back(args);
        }
        return out;
    }

    static inline quillora::testing::Weston* weston_ = nullptr;
    static inline quillora::testing::SessionBus* bus_ = nullptr;
    static inline Json* report_ = nullptr;
    static inline std::vector<std::string>* requests_ = nullptr;
};

TEST_F(Wayland, PageRunsAndTheBridgeAnswers) {
    ASSERT_FALSE(report()["page"].contains("error")) << report()["page"].dump(2);
    EXPECT_EQ(bridge()["appName"]["value"], "Quillora School");
    EXPECT_EQ(bridge()["title"]["value"], "Quillora School");
    EXPECT_EQ(bridge()["innerSize"]["value"], (Json{{"width", 1080}, {"height", 700}}));
    EXPECT_EQ(bridge()["unknownCommand"],
              (Json{{"ok", false}, {"value", "Command native_no_such_command not found"}}));
    // Nobody is signed in, so the first screen is the sign-in screen, as on X11.
    EXPECT_EQ(report()["page"]["results"]["shell"]["screen"], "auth");
}

TEST_F(Wayland, WindowOpensAtItsSizeWithItsTitleAndKeepsItsMinimum) {
    const Json& w = report()["window"];
    EXPECT_EQ(w["title"], "Quillora School");
    EXPECT_EQ(w["width"], 1080);
    EXPECT_EQ(w["height"], 700);
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(report()["afterShrink"], (Json{{"width", 800}, {"height", 500}}));
    EXPECT_EQ(report()["afterGrow"], (Json{{"width", 1500}, {"height", 950}}));
}

// The window commands answer as on X11. Focus is left out: weston's headless backend has no seat,
// so no window there ever holds the keyboard focus.
TEST_F(Wayland, WindowStateAnswersAsOnX11) {
    const Json& s = bridge()["windowState"];
    for (const char* name : {"is_visible", "is_decorated"}) EXPECT_EQ(s[name]["value"], true) << name;
    for (const char* name : {"is_minimized", "is_maximized", "is_fullscreen"})
        EXPECT_EQ(s[name]["value"], false) << name;
    EXPECT_EQ(s["scale_factor"]["value"], 1);
    // The outer size is the window the compositor shows: the content and GTK's title bar, without
    // the shadow the surface also holds (the page asked while the window had its first size).
    const auto geometry = calls("set_window_geometry");
    ASSERT_FALSE(geometry.empty());
    EXPECT_EQ(s["outer_size"]["value"],
              (Json{{"width", std::stoi(geometry.front()[2])}, {"height", std::stoi(geometry.front()[3])}}));
}

TEST_F(Wayland, CompositorIsToldTheApplicationIdentifier) {
    const auto ids = calls("set_app_id");
    ASSERT_FALSE(ids.empty());
    for (const auto& id : ids) EXPECT_EQ(id, std::vector<std::string>{"\"com.ombrel.quillora.school\""});
}

// GTK draws its own title bar here; the window geometry the compositor knows includes it, so the
// minimum it is told is the content's 800 x 500 plus that bar, as a window manager adds its frame
// to an X11 window's minimum.
TEST_F(Wayland, CompositorIsToldTheMinimumOfTheContent) {
    const auto geometry = calls("set_window_geometry");
    ASSERT_FALSE(geometry.empty());
    ASSERT_EQ(geometry.front().size(), 4u);
    EXPECT_EQ(geometry.front()[2], "1080");
    const int title_bar = std::stoi(geometry.front()[3]) - 700;
    EXPECT_GE(title_bar, 0);
    const auto minimum = calls("set_min_size");
    ASSERT_FALSE(minimum.empty());
    for (const auto& m : minimum)
        EXPECT_EQ(m, (std::vector<std::string>{"800", std::to_string(500 + title_bar)}));
}

}  // namespace
