// The page's files as the program carries them: every file the page asks
// for is one it serves, nothing comes from anywhere else, and what the
// device or a file name says reaches the page only as text.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "station/web/page_assets.h"

namespace {

std::string Body(std::string_view path) {
    const PageAsset* asset = FindPageAsset(path);
    return asset ? std::string(asset->body) : std::string();
}

// Every match of `pattern`'s first group in `text`.
std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex expression(pattern);
    for (auto match = std::sregex_iterator(text.begin(), text.end(), expression);
         match != std::sregex_iterator(); ++match) {
        found.push_back((*match)[1]);
    }
    return found;
}

TEST(PageAssets, ServesEachFileWithItsType) {
    const struct {
        const char* path;
        const char* type;
        const char* opening;
    } cases[] = {
        {"/", "text/html; charset=utf-8", "<!DOCTYPE html>"},
        {"/station.css", "text/css; charset=utf-8", "/*"},
        {"/station.js", "text/javascript; charset=utf-8", "//"},
        {"/icon.svg", "image/svg+xml", "<svg"},
    };
    for (const auto& page : cases) {
        SCOPED_TRACE(page.path);
        const PageAsset* asset = FindPageAsset(page.path);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->contentType, page.type);
        EXPECT_EQ(asset->body.rfind(page.opening, 0), 0u);
    }
    for (const char* unknown :
         {"/index.html", "/station.js/", "station.js", "/../station.js", ""}) {
        EXPECT_EQ(FindPageAsset(unknown), nullptr) << unknown;
    }
}

// What the page loads or calls is the program's own: its files, the stream
// and Stop, each by a path on the same origin.
TEST(PageAssets, EverythingThePageFetchesIsServedHere) {
    const std::string html = Body("/");
    const std::string script = Body("/station.js");
    const std::string css = Body("/station.css");
    std::vector<std::string> fetched = Matches(html, R"((?:src|href)=\"([^\"]*)\")");
    for (const std::string& call : Matches(script, R"((?:EventSource|fetch)\(\s*'([^']*)')")) {
        fetched.push_back(call);
    }
    for (const std::string& url : Matches(css, R"(url\(([^)]*)\))")) {
        fetched.push_back(url);
    }
    ASSERT_GE(fetched.size(), 5u);
    for (const std::string& path : fetched) {
        SCOPED_TRACE(path);
        ASSERT_EQ(path.rfind('/', 0), 0u);
        EXPECT_NE(path.rfind("//", 0), 0u);
        EXPECT_TRUE(FindPageAsset(path) != nullptr || path == "/events" || path == "/stop");
    }
    for (const std::string& text : {html, script, css}) {
        EXPECT_EQ(text.find("@import"), std::string::npos);
        EXPECT_EQ(text.find("https:"), std::string::npos);
    }
}

// The script writes what the station says as text only, so that a port's
// name or a device's message can never become markup.
TEST(PageAssets, TheScriptNeverWritesMarkup) {
    const std::string script = Body("/station.js");
    for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                             "eval(", "new Function"}) {
        EXPECT_EQ(script.find(sink), std::string::npos) << sink;
    }
}

}  // namespace
