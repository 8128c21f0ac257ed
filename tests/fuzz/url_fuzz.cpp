// URL splitting and range totals on arbitrary text, each compared with a model
// written from the rules: the scheme, the authority up to the first "/", the port
// after the last ":" (0-65535, one "+" allowed), and the totals read from
// Content-Length (200) or after the "/" of Content-Range "bytes ..." (206), with
// Unicode white space trimmed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model.hpp"
#include "net/http_types.hpp"

namespace {

using fuzz::Check;

void CheckUrl(std::string_view url) {
    const auto parts = nmb::SplitUrl(url);
    const std::string prefix = std::string(url) + ": ";

    const bool secure = url.substr(0, 8) == "https://";
    const bool plain = !secure && url.substr(0, 7) == "http://";
    if (!secure && !plain) {
        Check(!parts && parts.error() == prefix + "not an http(s) URL");
        return;
    }
    const std::string_view rest = url.substr(secure ? 8 : 7);
    const std::size_t slash = rest.find('/');
    const std::string_view authority = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    // A URL without a path gets "/"; otherwise the path keeps its leading slash and runs to the
    // end of the text.
    const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    // The last colon is taken, so "a:b:80" has the host "a:b" and the port 80. Colons in the path
    // do not count, as the authority was cut off first.
    const std::size_t colon = authority.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
    std::uint64_t port = secure ? 443 : 80;
    if (colon != std::string_view::npos) {
        const std::string_view port_text = authority.substr(colon + 1);
        const std::optional<std::uint64_t> number = fuzz::Number(port_text, 65535);
        if (!number) {
            Check(!parts && parts.error() == prefix + "bad port " + std::string(port_text));
            return;
        }
        port = *number;
    }
    if (host.empty()) {
        Check(!parts && parts.error() == prefix + "no host");
        return;
    }
    Check(parts.has_value());
    Check(parts->secure == secure && parts->host == host && parts->port == port && parts->path == path);
}

std::optional<std::uint64_t> ExpectedTotal(std::uint16_t status, const std::optional<std::string>& length,
                                           const std::optional<std::string>& range) {
    // Each status reads one header only: 200 ignores the range even when there is one, and 206
    // never falls back to the length.
    if (status == 200) return length ? fuzz::Number(fuzz::Trim(*length)) : std::nullopt;
    if (status != 206 || !range) return std::nullopt;
    const std::string_view text = fuzz::Trim(*range);
    if (text.substr(0, 6) != "bytes ") return std::nullopt;
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // "bytes 0-99/1234" gives 1234. What stands between "bytes " and the slash is not examined.
    return fuzz::Number(fuzz::Trim(text.substr(slash + 1)));
}

void CheckRangeTotal(std::string_view data) {
    // The first line serves as one header value and all after it as the other. Without a line feed
    // the second is absent, which is not the same as empty.
    const std::size_t cut = data.find('\n');
    const std::string first(data.substr(0, cut));
    const std::optional<std::string> second =
        cut == std::string_view::npos ? std::nullopt : std::optional<std::string>(data.substr(cut + 1));
    // 416 and 500 are there for the case where no total may come back, whatever the headers say.
    for (std::uint16_t status : {200, 206, 416, 500}) {
        Check(nmb::RangeTotal(status, first, second) == ExpectedTotal(status, first, second));
        // The same two texts with their roles swapped, so the length is also tried as absent and
        // each text is tried in both headers.
        Check(nmb::RangeTotal(status, second, first) == ExpectedTotal(status, second, first));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckUrl(text);
    // Most inputs lack a scheme; also try them behind each one.
    CheckUrl("http://" + std::string(text));
    // Run for both schemes because the default port and the expected `secure` flag differ between
    // them.
    CheckUrl("https://" + std::string(text));
    CheckRangeTotal(text);
    return 0;
}
