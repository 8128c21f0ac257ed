/*
 * Splits URLs, reads and writes the header text around ranged requests, and drains a BodyReader
 * into a string. The functions keep no state between calls; the two body readers do advance the
 * BodyReader they are given. Malformed URLs and failed reads come back as error text, while
 * unusable range headers give an empty optional.
 */
#include "net/http_types.hpp"

#include "base/format.hpp"
#include "base/text.hpp"

#include <algorithm>

namespace nmb {

std::expected<UrlParts, std::string> SplitUrl(std::string_view url) {
    UrlParts parts;
    std::string_view rest;
    if (url.starts_with("https://")) {
        parts.secure = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return std::unexpected(Format("{}: not an http(s) URL", url));
    }

    std::size_t slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes all of the rest as the
    // authority.
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));

    std::size_t colon = authority.rfind(':');
    std::string_view host = authority.substr(0, colon);
    if (colon == std::string_view::npos) {
        parts.port = parts.secure ? 443 : 80;
    } else {
        std::string_view port_text = authority.substr(colon + 1);
        std::optional<std::uint32_t> port = ParseU32(port_text);
        // The port is parsed as 32 bits and range-checked before the cast; 70000 would otherwise
        // wrap to 4464.
        if (!port || *port > 65535) return std::unexpected(Format("{}: bad port {}", url, port_text));
        parts.port = static_cast<std::uint16_t>(*port);
    }
    if (host.empty()) return std::unexpected(Format("{}: no host", url));
    parts.host = std::string(host);
    return parts;
}

std::string HeaderText(const HeaderPairs& headers) {
    std::string text;
    for (const auto& [name, value] : headers) text += Format("{}: {}\r\n", name, value);
    return text;
}

std::expected<std::string, std::string> ReadAllBody(BodyReader& body) {
    std::string out;
    std::size_t step = 8192;
    for (;;) {
        std::size_t have = out.size();
        // The string is grown first because the read writes straight into it; the resize after the
        // read cuts off what was not filled. The bytes gathered so far are dropped if a read
        // fails.
        out.resize(have + step);
        auto got = body.read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + have, step));
        if (!got) return std::unexpected(std::move(got.error()));
        out.resize(have + *got);
        if (*got == 0) return out;
        // A full read of 8192 makes the next step 16384; a short read leaves the step as it is and
        // does not end the loop, since only a count of 0 does.
        if (*got == step) step *= 2;
    }
}

std::expected<std::string, std::string> ReadBodyAtMost(BodyReader& body, std::size_t limit) {
    std::string out;
    std::size_t step = 8192;
    while (out.size() < limit) {
        std::size_t have = out.size();
        // With a limit of 10000, the first read asks for 8192 bytes and, if it is filled, the
        // second for 1808 rather than 16384. A limit of 0 returns an empty string without reading.
        std::size_t want = std::min(step, limit - have);
        out.resize(have + want);
        auto got = body.read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + have, want));
        if (!got) return std::unexpected(std::move(got.error()));
        out.resize(have + *got);
        if (*got == 0) break;
        if (*got == want) step *= 2;
    }
    return out;
}

std::optional<std::uint64_t> RangeTotal(std::uint16_t status, const std::optional<std::string>& content_length,
                                        const std::optional<std::string>& content_range) {
    if (status == 200) {
        if (!content_length) return std::nullopt;
        return ParseU64(TrimWhiteSpace(*content_length));
    }
    if (status == 206) {
        if (!content_range) return std::nullopt;
        std::string_view text = TrimWhiteSpace(*content_range);
        if (!text.starts_with("bytes ")) return std::nullopt;
        std::size_t slash = text.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        // "bytes 500-999/1234" gives 1234.
        return ParseU64(TrimWhiteSpace(text.substr(slash + 1)));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> RangeStart(const std::optional<std::string>& content_range) {
    if (!content_range) return std::nullopt;
    std::string_view text = TrimWhiteSpace(*content_range);
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return ParseU64(TrimWhiteSpace(text.substr(0, dash)));
}

// The range has no end, so it asks for everything from the offset on.
std::string RangeHeaderText(std::uint64_t offset) { return Format("Range: bytes={}-\r\n", offset); }

}  // namespace nmb
