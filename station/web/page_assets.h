#pragma once
// The page's files, built into the program so that the page needs nothing
// from anywhere but the station.

#include <string_view>

struct PageAsset {
    std::string_view path;  // "/", "/station.css", ...
    std::string_view contentType;
    std::string_view body;
};

// The asset served at `path`; null when there is none.
const PageAsset* FindPageAsset(std::string_view path);
