// The .deb as a user meets it: unpacked into a scratch root and started from there under a private
// Xvfb and session bus, inside a network namespace of its own (so the page's calls to the service
// never leave the machine). The window must name itself as the desktop entry says, show the first
// screen, and stay the one instance when the program is started a second time.
// clang-format off
// GoogleTest first: Xlib defines macros (None, Bool) that its headers also use as names.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
// clang-format on
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/generated_context.h"
#include "tests/gtk/x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kAppId = "com.ombrel.quillora.school";

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::string desktop_key(const fs::path& entry, const std::string& key) {
    std::ifstream in(entry);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
}

// Starts the unpacked program in a fresh network namespace; answers its pid.
pid_t start_program(const fs::path& exe) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("unshare", "unshare", "--net", exe.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Waits for a child to end; answers its wait status, or -1 if it is still running at the limit.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    int status = -1;
    wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    return status;
}

class InstalledPackage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for the program's network namespace";
        scratch_ = fs::path(QUILLORA_PACKAGE_SCRATCH);
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "root");
        ASSERT_EQ(
            std::system(
                ("dpkg-deb -x " + std::string(QUILLORA_DEB) + " " + (scratch_ / "root").string()).c_str()),
            0);
        exe_ = fs::canonical(scratch_ / "root/usr/bin/quillora-school");
        entry_ = scratch_ / "root/usr/share/applications" / (std::string(kAppId) + ".desktop");

        ASSERT_NO_FATAL_FAILURE(quillora::testing::start_x_session(xvfb_, bus_));
        // The program's own folders, kept in the scratch tree.
        for (const char* var :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const fs::path dir = scratch_ / "user" / var;
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms::owner_all);
            ::setenv(var, dir.c_str(), 1);
        }
        display_ = XOpenDisplay(xvfb_->display().c_str());
        ASSERT_NE(display_, nullptr);
        pid_ = start_program(exe_);
        wait_for([] { return !app_windows().empty(); }, 60s);
        const auto windows = app_windows();
        ASSERT_EQ(windows.size(), 1u) << "the program's window did not appear";
        window_ = windows.front();
    }
    static void TearDownTestSuite() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (wait_exit(pid_, 10s) == -1) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (display_) XCloseDisplay(display_);
        delete bus_;
        delete xvfb_;
    }
    void SetUp() override {
        if (!display_ || !window_) GTEST_SKIP();
    }

    // The mapped top-level windows whose class is the application identifier, bottom to top.
    static std::vector<Window> app_windows() {
        std::vector<Window> out;
        for (Window w : stacking()) {
            XWindowAttributes attrs;
            if (!XGetWindowAttributes(display_, w, &attrs) || attrs.map_state != IsViewable) continue;
            XClassHint hint{};
            if (!XGetClassHint(display_, w, &hint)) continue;
            if (hint.res_class && std::strcmp(hint.res_class, kAppId) == 0) out.push_back(w);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        return out;
    }
    // The root's children, bottom of the stack first.
    static std::vector<Window> stacking() {
        Window root_ret, parent;
        Window* children = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root_ret, &parent, &children, &n)) {
            out.assign(children, children + n);
            XFree(children);
        }
        return out;
    }
    static bool above(Window a, Window b) {
        const auto order = stacking();
        const auto ia = std::find(order.begin(), order.end(), a);
        const auto ib = std::find(order.begin(), order.end(), b);
        return ia != order.end() && ib != order.end() && ia > ib;
    }
    // Whether the keyboard focus is on the window or inside it.
    static bool focused(Window w) {
        Window focus;
        int revert;
        XGetInputFocus(display_, &focus, &revert);
        while (focus != None && focus != PointerRoot) {
            if (focus == w) return true;
            Window root_ret, parent;
            Window* children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(display_, focus, &root_ret, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (parent == root_ret) return false;
            focus = parent;
        }
        return false;
    }
    static std::set<pid_t> program_processes() {
        std::set<pid_t> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const pid_t pid = std::atoi(e.path().filename().c_str());
            std::error_code ec;
            if (pid > 0 && fs::read_symlink(e.path() / "exe", ec) == exe_) out.insert(pid);
        }
        return out;
    }

    static inline fs::path scratch_, exe_, entry_;
    static inline quillora::testing::Xvfb* xvfb_ = nullptr;
    static inline quillora::testing::SessionBus* bus_ = nullptr;
    static inline Display* display_ = nullptr;
    static inline pid_t pid_ = -1;
    static inline Window window_ = 0;
};

TEST_F(InstalledPackage, WindowNamesItselfAsTheDesktopEntrySays) {
    const std::string wm_class = desktop_key(entry_, "StartupWMClass");
    ASSERT_EQ(wm_class, kAppId);
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(display_, window_, &hint));
    EXPECT_STREQ(hint.res_name, wm_class.c_str());
    EXPECT_STREQ(hint.res_class, wm_class.c_str());
    XFree(hint.res_name);
    XFree(hint.res_class);

    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, left;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), 0, 256,
                                 False, utf8, &type, &format, &n, &left, &data),
              Success);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), n), "Quillora School");
    XFree(data);
    // The window icon: 32 x 32, as the desktop's 32 px icon.
    data = nullptr;
    ASSERT_EQ(XGetWindowProperty(display_, window_, XInternAtom(display_, "_NET_WM_ICON", False), 0, 2, False,
                                 XA_CARDINAL, &type, &format, &n, &left, &data),
              Success);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[0], 32);
    EXPECT_EQ(reinterpret_cast<long*>(data)[1], 32);
    XFree(data);
}

// The page has painted once the web view, below the menu bar, holds more than a few colours (a
// blank web view is one). The last look is kept as screenshot.png beside the scratch root.
TEST_F(InstalledPackage, ShowsTheFirstScreen) {
    std::size_t colours = 0;
    constexpr int kMenuBar = 60;
    wait_for(
        [&] {
            XWindowAttributes attrs;
            XGetWindowAttributes(display_, window_, &attrs);
            XImage* image = XGetImage(display_, window_, 0, 0, unsigned(attrs.width), unsigned(attrs.height),
                                      AllPlanes, ZPixmap);
            if (!image) return false;
            std::set<unsigned long> seen;
            GdkPixbuf* shot = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
            guchar* out = gdk_pixbuf_get_pixels(shot);
            const int stride = gdk_pixbuf_get_rowstride(shot);
            for (int y = 0; y < attrs.height; ++y) {
                for (int x = 0; x < attrs.width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    if (y >= kMenuBar) seen.insert(p);
                    guchar* px = out + y * stride + x * 3;
                    px[0] = guchar(p >> 16);
                    px[1] = guchar(p >> 8);
                    px[2] = guchar(p);
                }
            }
            XDestroyImage(image);
            gdk_pixbuf_save(shot, (scratch_ / "screenshot.png").c_str(), "png", nullptr, nullptr);
            g_object_unref(shot);
            colours = seen.size();
            return colours >= 32;
        },
        60s);
    EXPECT_GE(colours, 32u) << "the window stayed blank";
}

TEST_F(InstalledPackage, SecondStartRaisesTheRunningWindowAndExits) {
    // Cover the program's window with one of ours and take the focus.
    const int screen = DefaultScreen(display_);
    const Window cover = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0,
                                             unsigned(DisplayWidth(display_, screen)),
                                             unsigned(DisplayHeight(display_, screen)), 0, 0, 0);
    XMapRaised(display_, cover);
    XSync(display_, False);
    ASSERT_TRUE(wait_for(
        [&] {
            XWindowAttributes attrs;
            XGetWindowAttributes(display_, cover, &attrs);
            return attrs.map_state == IsViewable;
        },
        5s));
    XSetInputFocus(display_, cover, RevertToParent, CurrentTime);
    XSync(display_, False);
    ASSERT_TRUE(above(cover, window_));
    ASSERT_FALSE(focused(window_));

    const pid_t second = start_program(exe_);
    const int status = wait_exit(second, 30s);
    if (status == -1) {
        ::kill(second, SIGKILL);
        ::waitpid(second, nullptr, 0);
    }
    ASSERT_NE(status, -1) << "the second start did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    EXPECT_TRUE(wait_for([&] { return above(window_, cover) && focused(window_); }, 10s))
        << "the running window was not raised and focused";
    EXPECT_EQ(app_windows(), std::vector<Window>{window_});
    EXPECT_EQ(program_processes(), std::set<pid_t>{pid_});
    XDestroyWindow(display_, cover);
    XSync(display_, False);
}

// The desktop's 32 px icon is the window icon, pixel for pixel: both come from one description.
TEST(PackagedIcons, SmallIconIsTheWindowIcon) {
    const fs::path root = fs::path(QUILLORA_PACKAGE_SCRATCH) / "icons";
    fs::remove_all(root);
    fs::create_directories(root);
    ASSERT_EQ(std::system(("dpkg-deb -x " + std::string(QUILLORA_DEB) + " " + root.string()).c_str()), 0);
    const fs::path png = root / "usr/share/icons/hicolor/32x32/apps" / (std::string(kAppId) + ".png");
    GError* err = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), &err);
    ASSERT_NE(pixbuf, nullptr) << (err ? err->message : "");
    const auto icon = quillora::app::build_generated_context({}).default_icon;
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf), int(icon.width));
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf), int(icon.height));
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < icon.height; ++y)
        rgba.insert(rgba.end(), pixels + y * stride, pixels + y * stride + icon.width * 4);
    EXPECT_EQ(rgba, icon.rgba);
    g_object_unref(pixbuf);
}

}  // namespace
