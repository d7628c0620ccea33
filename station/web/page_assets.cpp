/*
 * Looks up the page's built-in files by their exact path in a small fixed table, so a path with
 * anything added to it finds nothing.
 */
#include "station/web/page_assets.h"

#include <array>

#include "page_files.h"

namespace {

template <std::size_t size>
constexpr std::string_view Bytes(const char (&bytes)[size]) {
    // The length is the array's own, so a zero byte inside does not end the text.
    return {bytes, size};
}

constexpr std::array kAssets{
    PageAsset{"/", "text/html; charset=utf-8", Bytes(kPage_index_html)},
    PageAsset{"/station.css", "text/css; charset=utf-8", Bytes(kPage_station_css)},
    PageAsset{"/station.js", "text/javascript; charset=utf-8", Bytes(kPage_station_js)},
    PageAsset{"/icon.svg", "image/svg+xml", Bytes(kPage_icon_svg)},
};

}  // namespace

const PageAsset* FindPageAsset(std::string_view path) {
    for (const PageAsset& asset : kAssets) {
        if (asset.path == path) {
            // The table lasts as long as the program, so the pointer stays good.
            return &asset;
        }
    }
    return nullptr;
}
