// Windows path texts (UTF-8): joining and splitting without touching the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nmb {

// base + "\" + name; no separator is added when base is empty or already ends in one.
std::string JoinPath(std::string_view base, std::string_view name);

// The last component after "\" or "/"; empty when the path ends in a separator.
std::string_view LastComponent(std::string_view path);

// The folder that holds the last component, without a trailing separator;
// nothing for a path without a parent (a bare name, a drive root such as C:\).
std::optional<std::string> ParentFolder(std::string_view path);

}  // namespace nmb
