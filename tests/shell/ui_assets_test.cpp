// Serving the built-in interface files.
#include "shell/app_config.hpp"
#include "shell/ui_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zz::shell;

namespace {

// The result points at an entry of t.files and is not a copy; null means that no path ends with
// ext.
const EmbeddedFile* first_with_extension(const FileTable& t, std::string_view ext) {
    for (const auto& f : t.files)
        if (f.path.ends_with(ext)) return &f;
    return nullptr;
}

// An array needs at least one element, so a single zero byte stands behind the entries whose
// contents do not matter.
constexpr unsigned char kNoBytes[] = {0};

} // namespace

TEST(UiAssets, LookupFallsBackToThePage) {
    const EmbeddedFile files[] = {{"/index.html", kNoBytes, 0},
                                  {"/docs.html", kNoBytes, 0},
                                  {"/guide/index.html", kNoBytes, 0},
                                  {"/app.js", kNoBytes, 0}};
    const FileTable table{files, ""};
    // A path can match as it stands, with .html or with /index.html behind it; otherwise the start
    // page answers. So /guide gives /guide/index.html, while /games/42 matches nothing and gets
    // /index.html.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/app.js", "/app.js"},
        {"/docs", "/docs.html"},
        {"/guide", "/guide/index.html"},
        {"/", "/index.html"},
        {"/games/42", "/index.html"},
        {"", "/index.html"},
        {"/../etc/passwd", "/index.html"},
    };
    for (const auto& [path, expected] : cases) {
        const auto* f = find_ui_file(table, path);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(f->path, expected) << path;
    }
    // The span starts at the fourth entry and holds just /app.js. With no start page to fall back
    // on, the result is a 404 naming the path.
    const FileTable no_page{std::span(files + 3, 1), ""};
    const auto served = serve_ui_file(no_page, "/missing", true, "");
    EXPECT_EQ(served.status, 404);
    EXPECT_EQ(served.body, "asset not found: /missing");
}

TEST(UiAssets, PolicyWithScriptHashOnHtmlOnly) {
    const auto& table = embedded_ui_files();
    ASSERT_TRUE(table.index_script_hash.starts_with("sha256-"));
    // The last path is no stored file and reaches the page through the fallback; it must carry the
    // policy just the same.
    for (const std::string path : {"/", "/index.html", "/route/of/the/page"}) {
        // Brotli is off, so the body arrives as plain text and its first characters can be
        // compared. The address given has to turn up in connect-src.
        const auto page = serve_ui_file(table, path, false, "http://127.0.0.1:4000");
        ASSERT_EQ(page.status, 200) << page.body;
        EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
        ASSERT_TRUE(page.content_security_policy) << path;
        EXPECT_NE(page.content_security_policy->find("script-src 'self' '" +
                                                     std::string(table.index_script_hash) + "'"),
                  std::string::npos)
            << *page.content_security_policy;
        EXPECT_NE(page.content_security_policy->find("connect-src 'self' http://127.0.0.1:4000"),
                  std::string::npos);
        EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
    }
    const auto* css = first_with_extension(table, ".css");
    ASSERT_NE(css, nullptr);
    // With brotli on, the stored bytes go out as they are, hence the equal sizes below.
    const auto style = serve_ui_file(table, css->path, true, "");
    EXPECT_EQ(style.content_type, "text/css; charset=utf-8");
    EXPECT_FALSE(style.content_security_policy);
    EXPECT_TRUE(style.brotli);
    EXPECT_EQ(style.body.size(), css->stored.size());
}

TEST(UiAssets, StoredFilesDecompressToTheirSize) {
    for (const auto& f : embedded_ui_files().files) {
        // f.size is the length after decompression, not that of the stored bytes.
        auto raw = decompress_brotli(f.stored, f.size);
        ASSERT_TRUE(raw) << f.path;
        EXPECT_EQ(raw->size(), f.size) << f.path;
    }
    const unsigned char broken[] = {0x1b, 0xff, 0xff, 0x00, 0x12};
    EXPECT_FALSE(decompress_brotli(broken, 100));
}

TEST(UiAssets, ContentTypesAndAcceptEncoding) {
    // The extension is matched without regard to case and taken from the last path part: the dot
    // in /dir.d/file belongs to a folder, so the general type applies.
    const std::vector<std::pair<std::string, std::string>> types = {
        {"/a.js", "text/javascript; charset=utf-8"},
        {"/A.PNG", "image/png"},
        {"/x/y.jpg", "image/jpeg"},
        {"/p.webp", "image/webp"},
        {"/f.woff2", "font/woff2"},
        {"/data.bin", "application/octet-stream"},
        {"/noext", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : types)
        EXPECT_EQ(content_type_for(path), type) << path;

    // The coding name must match as a whole, in upper or lower case. A weight of zero, written 0
    // or 0.000, is a refusal, and blanks around the separators do not matter.
    const std::vector<std::pair<std::string, bool>> encodings = {
        {"gzip, deflate, br", true},
        {"br", true},
        {"BR;q=0.5", true},
        {"gzip", false},
        {"", false},
        {"br;q=0", false},
        {"br; q=0.000", false},
        {"brotli", false},
        {"gzip, br ;q=1", true},
    };
    for (const auto& [value, ok] : encodings)
        EXPECT_EQ(accepts_brotli(value), ok) << value;
}

TEST(AppConfig, MainWindowStartsHiddenAndUndecorated) {
    const auto w = main_window_config();
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Kestova Studio (KST) v14.6");
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_EQ(std::pair(w.width, w.height), std::pair(1380.0, 900.0));
    EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(900.0, 600.0));
    const auto c = generate_context();
    EXPECT_EQ(c.version, "14.6.15");
    EXPECT_EQ(c.plugins.updater.install_mode, "quiet");
    ASSERT_EQ(c.plugins.updater.endpoints.size(), 1u);
    EXPECT_TRUE(c.plugins.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(c.plugins.updater.endpoints[0].ends_with("/updates/latest.json"));
}
