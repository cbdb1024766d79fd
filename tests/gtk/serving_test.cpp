// The serving rules of the app's own origin, on small tables and on the real embedded front end.
#include "shell/serving.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "app/embedded_assets.h"
#include "app/generated_context.h"
#include "shell/json.h"

namespace {

using namespace quillora::shell;

// Compresses small texts with Brotli into an in-memory asset table and checks how requests against
// it become responses: which entry a path finds, the content type, the policy header and the
// refusal of bad streams. A second group repeats this on the table the build generated and then
// reads the served pages, style sheets and manifest as text. The small table and the embedded one
// are each built once and shared, so tests read them and copy what they want to alter.
std::vector<std::uint8_t> brotli(std::string_view text) {
    // The variable is both input and output: it gives the encoder the capacity of the buffer and
    // comes back as the length written.
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    // Cuts the buffer to the bytes written. The unused tail would otherwise follow the stream, and
    // the decoder refuses a stream with bytes after its end.
    out.resize(size);
    return out;
}

// Keeps the compressed bytes next to the table built from them, so they live as long as its
// entries. Moving the outer vector, when it grows or the object is returned, leaves each stream's
// heap buffer where it is.
struct SmallTable {
    std::vector<std::vector<std::uint8_t>> streams;
    AssetTable table;
    void add(std::string_view path, std::string_view text) {
        streams.push_back(brotli(text));
        // The recorded size is that of the plain text, not of the stream; decompression is given
        // it as the expected size.
        table.assets.push_back({path, streams.back(), text.size()});
    }
};

SmallTable& small() {
    // Built on first use and then shared by the tests. The reference is not const, so a change
    // made through it would reach the tests that run later.
    static SmallTable t = [] {
        SmallTable t;
        t.streams.reserve(8);
        t.add("/index.html", "<!doctype html><div id=root></div>");
        t.add("/about.html", "<!DOCTYPE html><title>about</title>");
        t.add("/docs/index.html", "<html>docs</html>");
        t.add("/data.json", "{\"a\":1}");
        // The bytes begin with the PNG signature under an extension that names no type, so just
        // the content can identify it.
        t.add("/logo.bin", "\x89PNG\r\n\x1a\nrest");
        t.add("/page.js", "export {}");
        // These two digests belong to the table as a whole, while the next line gives a third to
        // one page. That lets the policy test tell shared digests from a page's own.
        t.table.script_digests = {"'sha256-AAA='", "'sha256-BBB='"};
        t.table.inline_scripts["/about.html"] = {"'sha256-CCC='"};
        return t;
    }();
    return t;
}

TEST(Serving, PathFallbacks) {
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/about", "/about.html"},
        {"/about.html", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/nowhere", "/index.html"},
        {"/data.json", "/data.json"},
        {"/docs/", "/index.html"},
        {"/../etc/passwd", "/index.html"},
    };
    // A path without an exact entry is tried as a page and as a folder: "/about" finds
    // "/about.html" and "/docs" finds "/docs/index.html". What still matches nothing gets the
    // start page. That includes "/docs/", whose final slash keeps it from finding the folder's
    // page, and the path with dots, which is just another unknown key.
    for (const auto& c : cases) {
        const EmbeddedAsset* a = find_asset(small().table, c.request);
        ASSERT_NE(a, nullptr) << c.request;
        EXPECT_EQ(a->path, c.served) << c.request;
    }
    AssetTable without_index;
    // Entry 1 is "/about.html", so this table has no start page to fall back on and an unknown
    // path yields null instead of an entry.
    without_index.assets.push_back(small().table.assets[1]);
    EXPECT_EQ(find_asset(without_index, "/nowhere"), nullptr);
    EXPECT_FALSE(serve_asset(without_index, "", "/nowhere").has_value());
}

TEST(Serving, ContentTypeFromContentThenExtension) {
    auto type = [](std::string_view path) {
        auto served = serve_asset(small().table, "default-src 'self'", path);
        // The check is non-fatal, so a missing asset is reported with its path and the lambda goes
        // on to return an empty type rather than read an empty optional.
        EXPECT_TRUE(served) << path;
        return served ? served->content_type : "";
    };
    EXPECT_EQ(type("/"), "text/html");
    EXPECT_EQ(type("/data.json"), "application/json");
    EXPECT_EQ(type("/page.js"), "text/javascript");
    EXPECT_EQ(type("/logo.bin"), "image/png");  // the signature wins over the unknown extension
    // Leading spaces and an upper-case doctype must not hide HTML, and the content outranks the
    // .txt extension. With no bytes, as in the two checks after it, the extension decides, and
    // without one the type is the generic binary one.
    const std::string_view html = "  <!DOCTYPE HTML><p>";
    EXPECT_EQ(content_type_for("/x.txt", {reinterpret_cast<const std::uint8_t*>(html.data()), html.size()}),
              "text/html");
    EXPECT_EQ(content_type_for("/x.css", {}), "text/css");
    EXPECT_EQ(content_type_for("/x", {}), "application/octet-stream");
}

TEST(Serving, PolicyOnEveryAssetWithDigestsInScriptSrc) {
    const std::string csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";
    auto about = serve_asset(small().table, csp, "/about");
    ASSERT_TRUE(about);
    // Digests go at the end of script-src, the table's first and the page's own after them; the
    // directives on either side keep their text and order.
    EXPECT_EQ(*about->csp,
              "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB=' 'sha256-CCC='; "
              "style-src 'self' 'unsafe-inline'");
    // The start page has no entry in inline_scripts, so it gets the two shared digests and not the
    // one listed for "/about.html".
    auto index = serve_asset(small().table, csp, "/");
    EXPECT_EQ(*index->csp,
              "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
              "'unsafe-inline'");
    // Not only the pages: any response of the origin can become a document, in a frame say.
    for (const char* path : {"/data.json", "/page.js", "/logo.bin"})
        EXPECT_EQ(serve_asset(small().table, csp, path)->csp,
                  "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' "
                  "'unsafe-inline'")
            << path;
    EXPECT_FALSE(serve_asset(small().table, "", "/data.json")->csp.has_value()) << "no policy, no header";
    // A script-src-elem directive is not script-src; without script-src the policy stays as it is.
    EXPECT_EQ(page_csp("script-src-elem 'self'", small().table, "/"), "script-src-elem 'self'");
    // An empty table has no digests to add, so even a policy with script-src comes back unchanged.
    EXPECT_EQ(page_csp("script-src 'self'", AssetTable{}, "/"), "script-src 'self'");
}

TEST(Serving, DamagedStreamsAreRefused) {
    const std::string_view text = "hello hello hello hello";
    const auto good = brotli(text);
    // The text is 23 bytes long: four words of five letters and three spaces.
    EXPECT_EQ(brotli_decompress(good, 23).value(), std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(brotli_decompress(good, 0).has_value()) << "an unknown size grows the buffer";
    auto truncated = good;
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(brotli_decompress(truncated, 23).has_value());
    auto extra = good;
    // The stream itself is complete here; a single byte after its end is enough for refusal.
    extra.push_back(0);
    EXPECT_FALSE(brotli_decompress(extra, 23).has_value());
    const std::vector<std::uint8_t> junk{0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_decompress(junk, 4).has_value());
    // The stream is valid, but its 23 bytes exceed the limit of 8 given as the third argument.
    EXPECT_FALSE(brotli_decompress(good, 4, 8).has_value()) << "larger than the limit";
}

// The real front end, as the build embedded it.
TEST(EmbeddedFrontEnd, TableHoldsTheEightAssetsAsCompleteStreams) {
    const AssetTable table = quillora::app::make_embedded_asset_table();
    const std::vector<std::string> paths = {
        "/index.html",         "/assets/e-DS9Jpuq8.js", "/assets/a-B1tQqzkG.css", "/capability-probe.js",
        "/legacy-redirect.js", "/unsupported.html",     "/unsupported.css",       "/role-build.json"};
    // Must be fatal: the loop indexes both lists by the same number, and it also pins the order of
    // the entries.
    ASSERT_EQ(table.assets.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(table.assets[i].path, paths[i]);
        auto bytes = brotli_decompress(table.assets[i].brotli, table.assets[i].size);
        ASSERT_TRUE(bytes) << paths[i];
        EXPECT_EQ(bytes->size(), table.assets[i].size);
    }
    EXPECT_EQ(table.script_digests.size(), 3u);
    for (const auto& d : table.script_digests)
        EXPECT_TRUE(d.starts_with("'sha256-") && d.ends_with("='")) << d;
    // at() throws for a missing key, so the page must have an entry even though its list is empty.
    EXPECT_EQ(table.inline_scripts.at("/index.html"), std::vector<std::string>{});
    EXPECT_EQ(table.inline_scripts.at("/unsupported.html"), std::vector<std::string>{});
}

// Returns the decompressed body as text, with no policy asked for. A missing asset fails the check
// and gives an empty string, in which the callers' searches find nothing.
std::string served_text(std::string_view path) {
    static const AssetTable table = quillora::app::make_embedded_asset_table();
    auto served = serve_asset(table, "", path);
    EXPECT_TRUE(served) << path;
    return served ? std::string(served->body.begin(), served->body.end()) : "";
}

TEST(EmbeddedFrontEnd, StartPageLoadsTheBundleByRelativePaths) {
    const std::string html = served_text("/");
    EXPECT_NE(html.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Quillora · 学校端</title>"), std::string::npos);
    EXPECT_NE(html.find("content=\"width=device-width, initial-scale=1.0, viewport-fit=cover\""),
              std::string::npos);
    // The searches return offsets, so comparing them checks the order of the tags. npos is the
    // largest value of its type: since the probe script is known to be found, a missing style
    // link, root or legacy script fails the comparison with the tag after it.
    const auto module =
        html.find("<script type=\"module\" crossorigin src=\"./assets/e-DS9Jpuq8.js\"></script>");
    const auto style = html.find("<link rel=\"stylesheet\" crossorigin href=\"./assets/a-B1tQqzkG.css\">");
    const auto root = html.find("<div id=\"root\"></div>");
    const auto legacy = html.find("<script nomodule src=\"./legacy-redirect.js\"></script>");
    const auto probe = html.find("<script src=\"./capability-probe.js\"></script>");
    ASSERT_NE(module, std::string::npos);
    ASSERT_NE(probe, std::string::npos);
    EXPECT_LT(module, style);
    EXPECT_LT(style, root);
    EXPECT_LT(root, legacy);
    EXPECT_LT(legacy, probe);
    EXPECT_LT(html.find("</head>"), root);
}

TEST(EmbeddedFrontEnd, FallbackPageAndItsStyle) {
    // Asked for without its extension, so this also covers the .html fallback on the embedded
    // table.
    const std::string html = served_text("/unsupported");
    for (const char* part :
         {"<title>浏览器版本过低 - Quillora 栖格</title>", "href=\"/unsupported.css\"",
          "<main class=\"ql-unsupported-wrap\">",
          "<section class=\"ql-unsupported-card\" aria-labelledby=\"ql-unsupported-title\">",
          "<h1 id=\"ql-unsupported-title\" class=\"ql-unsupported-title\">当前浏览器或系统 WebView "
          "版本过低</h1>",
          "<p class=\"ql-unsupported-body\">为保障教学批改、成绩展示与账号安全，Quillora 栖格需要 iOS 15.0 "
          "及以上 "
          "Safari/WKWebView，或 Android WebView / Chrome 77 及以上版本。</p>",
          "<p class=\"ql-unsupported-body\">请升级系统版本或更新应用客户端后重试。</p>"})
        EXPECT_NE(html.find(part), std::string::npos) << part;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    const std::string css = served_text("/unsupported.css");
    for (const char* part : {"background: #f1f5f9;", "max-width: 30rem;", "border: 1px solid #64748b;",
                             "border-radius: 12px;", "font-size: 0.9375rem;", "color: #475569;"})
        EXPECT_NE(css.find(part), std::string::npos) << part;
}

TEST(EmbeddedFrontEnd, BuildManifestListsTheRealSourcesSorted) {
    const std::string text = served_text("/role-build.json");
    // Fatal because back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    const auto m = quillora::Json::parse(text);
    // Writing the parsed value out again must reproduce the file byte for byte, which fixes the
    // two-space indent and the order of the keys.
    EXPECT_EQ(text, m.dump(2));
    ASSERT_EQ(m.size(), 3u);
    // "appId" sorts before "schema", so finding "schema" first shows that the parsed object keeps
    // the order of the file.
    EXPECT_EQ(m.begin().key(), "schema");
    EXPECT_EQ(m["schema"], 1);
    EXPECT_EQ(m["appId"], "school");
    const auto modules = m["sourceModules"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(modules.begin(), modules.end()));
    // Comparing neighbours finds duplicates just because the list is sorted, as the line before
    // checks.
    EXPECT_EQ(std::adjacent_find(modules.begin(), modules.end()), modules.end());
    for (const char* expected :
         {"apps/school/index.html", "apps/school/src/main.tsx", "apps/school/src/OverviewScreen.tsx",
          "packages/core/src/shell/AppShell.tsx", "packages/design-system/src/tokens.css",
          "packages/design-system/src/themes/school.css"})
        EXPECT_NE(std::find(modules.begin(), modules.end(), expected), modules.end()) << expected;
    for (const auto& p : modules)
        EXPECT_TRUE(p.starts_with("apps/school/") || p.starts_with("packages/core/src/") ||
                    p.starts_with("packages/design-system/src/"))
            << p;
}

TEST(EmbeddedFrontEnd, StyleSheetCarriesPrefixedTokensAndTheSchoolPalette) {
    const std::string css = served_text("/assets/a-B1tQqzkG.css");
    // The searched texts have no space after the colon, so they match the compact form of the
    // bundled style sheet.
    for (const char* part : {"--rp-school-primary", "--rp-student-primary", "[data-theme=dark]",
                             "--rp-primary:var(--rp-school-primary)", "min-width:1024px", ".rp-shell"})
        EXPECT_NE(css.find(part), std::string::npos) << part;
}

}  // namespace
