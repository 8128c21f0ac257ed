// The synchronous HTTP/HTTPS client over WinHTTP: one session, then requests
// one after another on the same thread; the body is read by the caller.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_types.hpp"
#include "win/base/handle.hpp"
#include "win/http/proxy.hpp"

namespace nmb::win {

struct WinHttpHandleTraits {
    using type = HINTERNET;
    static type invalid() { return nullptr; }
    static void close(type h) { ::WinHttpCloseHandle(h); }
};
using UniqueInternet = Unique<WinHttpHandleTraits>;

// One WinHTTP session (automatic proxy where the system has it, synchronous).
// A request whose URL resolves to a proxy of the user's settings is made on a
// session opened for that proxy, kept here: some WinHTTP implementations (Wine's)
// ignore a proxy set on a request and honour only the one a session was opened with.
struct HttpSession {
    UniqueInternet handle;
    std::optional<std::string> user_agent;
    std::vector<std::pair<std::string, UniqueInternet>> proxied;  // proxy text, its session
    ProxyMemo proxy_memo;
};

// An answer whose headers are in; its body can be read while it lives.
// Releasing it closes the request handle, then the connection handle.
class HttpResponse final : public BodyReader {
public:
    HttpResponse() = default;
    HttpResponse(UniqueInternet connection, UniqueInternet request, std::uint16_t status);
    HttpResponse(HttpResponse&&) noexcept = default;
    HttpResponse& operator=(HttpResponse&& other) noexcept;
    ~HttpResponse() override;

    std::uint16_t status() const { return status_; }
    HINTERNET request_handle() const { return request_.get(); }

    // Same as read_body(*this, buffer).
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override;

private:
    // Declared so that the request handle is closed first.
    UniqueInternet connection_;
    UniqueInternet request_;
    std::uint16_t status_ = 0;
};

// Opens with the automatic proxy type, or the default type where WinHttpOpen
// refuses it (older systems); "WinHttpOpen failed: os error {}" on failure.
std::expected<HttpSession, std::string> open_session(const std::optional<std::string>& user_agent);

// Sends one request and waits for the status line and headers. `header_text` is
// complete lines ended by CR LF (empty: none); `body` the request body bytes.
// Any status is a success; errors are the URL texts of SplitUrl and
// "{step} failed: os error {}". The proxy is resolved for the URL from the
// user's settings first (the first request of the run logs which one it used);
// a 407 answer is logged, and so is the cause of a failure on the secure channel.
std::expected<HttpResponse, std::string> send_request(HttpSession& session, std::string_view method,
                                                      std::string_view url, std::string_view header_text,
                                                      std::string_view body, std::uint32_t timeout_ms,
                                                      bool follow_redirects);

// Reads up to buffer.size() bytes (clamped to 4,294,967,295); 0 is the end.
std::expected<std::size_t, std::string> read_body(HttpResponse& response, std::span<std::uint8_t> buffer);

// Waits until some of the body has arrived (or it ended) and reads what is
// there, up to buffer.size(); 0 is the end. WinHttpReadData alone may wait
// until it can fill the whole buffer, hiding how slowly a server sends.
std::expected<std::size_t, std::string> read_arrived(HttpResponse& response, std::span<std::uint8_t> buffer);

// One response header (a WINHTTP_QUERY_* identifier) as text, read into 256
// UTF-16 units; nothing when missing or longer.
std::optional<std::string> query_header_text(HttpResponse& response, DWORD header_id);

// The HttpTransport over its own session.
class WinHttpTransport final : public HttpTransport {
public:
    explicit WinHttpTransport(HttpSession session) : session_(std::move(session)) {}
    std::expected<TransportReply, std::string> request(std::string_view method, std::string_view url,
                                                       const HeaderPairs& headers, std::string_view body,
                                                       std::uint32_t timeout_ms, bool follow_redirects) override;

private:
    HttpSession session_;
};

// Opens a session without a user agent and wraps it (the statistics thread's factory).
std::expected<std::unique_ptr<HttpTransport>, std::string> OpenHttpTransport();

}  // namespace nmb::win
