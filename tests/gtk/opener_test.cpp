// The opener's checks: URL parsing, scope patterns, and the whole road from a page call (the
// headless shell with the real grants) to the launcher.
#include "shell/opener.h"

#include <gtest/gtest.h>

#include "app/generated_context.h"
#include "app/run_app.h"
#include "shell/headless/headless_backend.h"

namespace {

using namespace quillora::shell;

// Checks the opening of links in three layers: parse_url by itself, scope_allows_url with
// hand-written lists, and a whole app on the headless backend, where page calls are answered and
// the launcher records what it opened. The first two are tables of inputs and expected results. In
// the last, the answers arrive through callbacks that count down a shared counter; the final one
// copies the launcher's record and ends the loop, and the results are judged after that.
TEST(Opener, ParsesOnlyWhatItCanCompareSafely) {
    // Flattens a parsed URL to "scheme|host|port|path", with an empty field for no port, so that
    // each case is one string comparison.
    auto host = [](std::string_view url) {
        auto p = parse_url(url);
        return p ? p->scheme + "|" + p->host + "|" + (p->port ? std::to_string(*p->port) : "") + "|" + p->path
                 : std::string("refused");
    };
    // The host is lower-cased while the path keeps its case, and the query and fragment are left
    // out.
    EXPECT_EQ(host("https://API.Example.org/a/b?q#f"), "https|api.example.org||/a/b");
    EXPECT_EQ(host("https://api.example.org"), "https|api.example.org||/");
    // 443 is the default for https and is dropped, so both spellings compare equal; 8443 below is
    // kept.
    EXPECT_EQ(host("https://api.example.org:443/x"), "https|api.example.org||/x");
    EXPECT_EQ(host("https://api.example.org:8443/x"), "https|api.example.org|8443|/x");
    EXPECT_EQ(host("https://api.example.org./x"), "https|api.example.org||/x");
    EXPECT_EQ(host("mailto:office@example.com"), "mailto|||office@example.com");
    // Among these, "%61pi" would decode to "api", and 99999 is above 65535, the highest port. They
    // are refused rather than normalised.
    for (const char* bad :
         {"", "https://user@api.example.org/", "https://api.example.org\\@evil/", "https:// x/",
          "https://%61pi.example.org/", "https://:443/", "https://api.example.org:99999/",
          "https://api.example.org:4a/", "no scheme", "https://api.example.org/\n"})
        EXPECT_EQ(host(bad), "refused") << bad;
}

TEST(Opener, ScopeAllowsOnlyTheServiceSite) {
    ScopeLists scope;
    scope.allow.push_back(quillora::Json{{"url", "https://api.example.org/**"}});
    // Several refused cases are near misses: the allowed host as the start of a longer host,
    // inside a path, or as user information before '@'.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://api.example.org/", true},
        {"https://api.example.org/help/a/b.html?x=1", true},
        {"https://API.EXAMPLE.ORG/help", true},
        {"https://api.example.org:443/help", true},
        {"http://api.example.org/help", false},
        {"https://api.example.org:8443/help", false},
        {"https://api.example.org.evil.com/", false},
        {"https://evil.com/api.example.org/", false},
        {"https://api.example.org@evil.com/", false},
        {"mailto:office@example.org", false},
        {"tel:+8610000000", false},
        {"javascript:alert(1)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope_allows_url(scope, c.url), c.allowed) << c.url;
    // The allow pattern still matches these addresses, so the refusal below shows that deny wins
    // over allow.
    scope.deny.push_back(quillora::Json{{"url", "https://api.example.org/private/*"}});
    EXPECT_FALSE(scope_allows_url(scope, "https://api.example.org/private/x"));
    EXPECT_TRUE(scope_allows_url(scope, "https://api.example.org/private/x/y")) << "'*' does not span '/'";
    // With no patterns at all nothing matches, and the answer is no.
    EXPECT_FALSE(scope_allows_url(ScopeLists{}, "https://api.example.org/"));
}

// The real wiring on the headless backend: page calls reach the launcher only for the API origin.
TEST(Opener, PageCallsReachTheLauncherOnlyForTheServiceSite) {
    // Does not own the backend: make_backend fills it in just before handing ownership over, so it
    // must not be used once run_app has returned.
    headless::HeadlessBackend* backend = nullptr;
    std::vector<std::pair<std::string, Answer>> answers;
    std::size_t pending = 0;
    std::vector<std::string> launched;  // read before the loop ends: the backend goes with the app
    const std::string api = QUILLORA_API_ORIGIN;
    const std::vector<std::string> urls = {api + "/help", "mailto:a@b.c", "tel:123", "https://example.com/"};
    const int code = quillora::app::run_app({
        .make_backend = [&]() -> std::unique_ptr<Backend> {
            auto b = std::make_unique<headless::HeadlessBackend>();
            backend = b.get();
            return b;
        },
        .on_built =
            [&](const AppHandle& app) {
                // Set to the full 4 + 1 = 5 before the first call, so that an answer arriving at
                // once cannot bring the count to zero early.
                pending = urls.size() + 1;
                for (const auto& url : urls) {
                    // The address and the app handle are captured by value because an answer may
                    // come after this loop and on_built have ended. The locals captured by
                    // reference live until run_app returns.
                    backend->invoke_from("main", "plugin:opener|open_url",
                                         quillora::Json{{"url", url}}.dump(), [&, url, app](Answer a) {
                                             answers.emplace_back(url, a);
                                             if (--pending == 0) {
                                                 launched = backend->launcher().launched();
                                                 app->exit(0);
                                             }
                                         });
                }
                // A call without an address must also be answered, or the count would not reach
                // zero and the loop would go on.
                backend->invoke_from("main", "plugin:opener|open_url", "{}", [&, app](Answer a) {
                    answers.emplace_back("missing", a);
                    if (--pending == 0) {
                        launched = backend->launcher().launched();
                        app->exit(0);
                    }
                });
            },
    });
    ASSERT_EQ(code, 0);
    ASSERT_EQ(answers.size(), urls.size() + 1);
    for (const auto& [url, a] : answers) {
        if (url == api + "/help")
            EXPECT_EQ(a.kind, Answer::Kind::Json) << a.json;
        else
            EXPECT_EQ(a.kind, Answer::Kind::Error) << url;
    }
    // An exact comparison: a refused address that was launched anyway, or a second launch of the
    // allowed one, would show here.
    EXPECT_EQ(launched, std::vector<std::string>{api + "/help"});
}

}  // namespace
