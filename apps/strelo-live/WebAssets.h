#pragma once
// The page's files, embedded in the program at build time.

#include <optional>
#include <string_view>

namespace strelo_live {

struct WebAsset {
    std::string_view bytes;
    std::string_view contentType;
};

// The file at `path` ("/index.html", "/app.js", ...), empty when there is none.
std::optional<WebAsset> webAsset(std::string_view path);

}  // namespace strelo_live
