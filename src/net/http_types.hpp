// What every HTTP caller shares, free of the platform: URL splitting, header
// text, reading a body in pieces and the small transport the statistics use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nmb {

// An http(s) URL split the way the client connects: host text as written
// (brackets of an IPv6 literal kept), port, and the path with its query.
struct UrlParts {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    std::string path;  // always starts with "/"

    bool operator==(const UrlParts&) const = default;
};

// "https://" or "http://" (exact case), then host[:port][/path]. Errors:
// "{}: not an http(s) URL", "{}: bad port {}", "{}: no host" (the port is
// judged before the host).
std::expected<UrlParts, std::string> SplitUrl(std::string_view url);

// One extra request header as a name and a value.
using HeaderPair = std::pair<std::string, std::string>;
using HeaderPairs = std::vector<HeaderPair>;

// "{}: {}\r\n" per pair, concatenated; empty for no pairs.
std::string HeaderText(const HeaderPairs& headers);

// The body of an answer, read in pieces: gives the count read, 0 at the end.
class BodyReader {
public:
    virtual ~BodyReader() = default;
    virtual std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) = 0;
};

// The whole body: an 8,192-byte step first, doubled while each step fills completely.
std::expected<std::string, std::string> ReadAllBody(BodyReader& body);

// At most `limit` bytes of the body (fewer when it ends first).
std::expected<std::string, std::string> ReadBodyAtMost(BodyReader& body, std::size_t limit);

// The size of the resource from a ranged answer: the Content-Length of a 200,
// the number after "/" in the Content-Range ("bytes ...") of a 206; nothing for
// other statuses and for headers that are missing or malformed.
std::optional<std::uint64_t> RangeTotal(std::uint16_t status, const std::optional<std::string>& content_length,
                                        const std::optional<std::string>& content_range);

// Where the bytes of a 206 answer begin: the first number of its Content-Range
// ("bytes {first}-{last}/{total}"); nothing when the header is missing or malformed.
std::optional<std::uint64_t> RangeStart(const std::optional<std::string>& content_range);

// The "Range: bytes={}-\r\n" header text of a ranged GET.
std::string RangeHeaderText(std::uint64_t offset);

// Status and body text of one exchange through an HttpTransport.
struct TransportReply {
    std::uint16_t status = 0;
    std::string body;  // invalid UTF-8 replaced by U+FFFD
};

// One request and its whole answer, as the statistics sender needs it. The
// platform's transport formats the pairs with HeaderText, clamps the timeout to
// 2,147,483,647 ms, sends, reads the whole body and releases the response.
// Releasing the transport closes its session.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // `body` holds the request body bytes (may be empty). Any status is a reply.
    virtual std::expected<TransportReply, std::string> request(std::string_view method, std::string_view url,
                                                               const HeaderPairs& headers, std::string_view body,
                                                               std::uint32_t timeout_ms, bool follow_redirects) = 0;
};

// Makes a transport on the thread that will use it (the platform's opens a
// session without a user agent).
using HttpTransportFactory = std::function<std::expected<std::unique_ptr<HttpTransport>, std::string>()>;

// The largest timeout handed to the platform (it takes a signed 32-bit value).
inline constexpr std::uint32_t kMaxTimeoutMs = 2'147'483'647u;
inline std::uint32_t ClampTimeout(std::uint32_t timeout_ms) { return timeout_ms > kMaxTimeoutMs ? kMaxTimeoutMs : timeout_ms; }

}  // namespace nmb
