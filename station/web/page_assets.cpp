#include "station/web/page_assets.h"

const PageAsset* FindPageAsset(std::string_view) {
    return nullptr;
}
