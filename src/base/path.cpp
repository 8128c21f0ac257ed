/*
 * Works on path text by its separators alone, taking both "\" and "/" on input while JoinPath adds
 * only "\" itself.
 */
#include "base/path.hpp"

namespace nmb {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string JoinPath(std::string_view base, std::string_view name) {
    std::string out(base);
    if (!out.empty() && !IsSeparator(out.back())) out += '\\';
    out += name;
    return out;
}

std::string_view LastComponent(std::string_view path) {
    std::size_t at = path.find_last_of("\\/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::optional<std::string> ParentFolder(std::string_view path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.remove_suffix(1);
    std::size_t at = path.find_last_of("\\/");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view parent = path.substr(0, at);
    // "C:\x" has the parent "C:\"; the root itself has none.
    if (parent.size() == 2 && parent[1] == ':') return std::string(path.substr(0, at + 1));
    // An empty parent means the only separator found is at index 0: "\x" gives "\" as its parent,
    // while a lone "\" is a root and gives nothing.
    if (parent.empty()) return path.size() > 1 ? std::optional<std::string>(std::string(path.substr(0, 1))) : std::nullopt;
    return std::string(parent);
}

}  // namespace nmb
