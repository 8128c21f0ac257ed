// URL splitting and range totals on arbitrary text: no crash, and every answer
// is consistent with the input it came from.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "net/http_types.hpp"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckUrl(std::string_view url) {
    auto parts = nmb::SplitUrl(url);
    if (!parts) {
        const std::string& e = parts.error();
        Check(e.starts_with(std::string(url) + ": "));
        std::string_view rest = std::string_view(e).substr(url.size() + 2);
        Check(rest == "not an http(s) URL" || rest == "no host" || rest.starts_with("bad port "));
        if (rest == "not an http(s) URL") Check(!url.starts_with("http://") && !url.starts_with("https://"));
        return;
    }
    std::string_view scheme = parts->secure ? "https://" : "http://";
    Check(url.starts_with(scheme));
    std::string_view rest = url.substr(scheme.size());
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    Check(parts->path == (slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash)));
    Check(!parts->host.empty());
    Check(parts->host.find('/') == std::string::npos);
    std::size_t colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        Check(parts->host == authority);
        Check(parts->port == (parts->secure ? 443 : 80));
    } else {
        Check(parts->host == authority.substr(0, colon));
        auto port = nmb::ParseU32(authority.substr(colon + 1));
        Check(port && *port == parts->port);
    }
}

void CheckRangeTotal(std::string_view data) {
    std::size_t cut = data.find('\n');
    std::string first(data.substr(0, cut));
    std::string second(cut == std::string_view::npos ? "" : data.substr(cut + 1));
    auto length = nmb::RangeTotal(200, first, second);
    if (length) Check(nmb::ParseU64(nmb::TrimWhiteSpace(first)) == length);
    auto range = nmb::RangeTotal(206, second, first);
    if (range) {
        std::string_view text = nmb::TrimWhiteSpace(first);
        Check(text.starts_with("bytes "));
        Check(nmb::ParseU64(nmb::TrimWhiteSpace(text.substr(text.find('/') + 1))) == range);
    }
    Check(!nmb::RangeTotal(416, first, first));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckUrl(text);
    // Most inputs lack a scheme; also try them behind each one.
    CheckUrl("http://" + std::string(text));
    CheckUrl("https://" + std::string(text));
    CheckRangeTotal(text);
    return 0;
}
