#include "win/http/http.hpp"

#include <algorithm>
#include <limits>

#include "base/text.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

HttpResponse::HttpResponse(UniqueInternet connection, UniqueInternet request, std::uint16_t status)
    : connection_(std::move(connection)), request_(std::move(request)), status_(status) {}

HttpResponse& HttpResponse::operator=(HttpResponse&& other) noexcept {
    if (this != &other) {
        request_.reset();
        connection_ = std::move(other.connection_);
        request_ = std::move(other.request_);
        status_ = other.status_;
    }
    return *this;
}

HttpResponse::~HttpResponse() {
    request_.reset();
    connection_.reset();
}

std::expected<std::size_t, std::string> HttpResponse::read(std::span<std::uint8_t> buffer) {
    return read_body(*this, buffer);
}

std::expected<HttpSession, std::string> open_session(const std::optional<std::string>& user_agent) {
    std::wstring agent = user_agent ? Wide(*user_agent) : std::wstring();
    HINTERNET handle = ::WinHttpOpen(user_agent ? agent.c_str() : nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!handle) return std::unexpected(LastOsErrorText("WinHttpOpen"));
    return HttpSession{UniqueInternet(handle)};
}

std::expected<HttpResponse, std::string> send_request(HttpSession& session, std::string_view method,
                                                      std::string_view url, std::string_view header_text,
                                                      std::string_view body, std::uint32_t timeout_ms,
                                                      bool follow_redirects) {
    auto parts = SplitUrl(url);
    if (!parts) return std::unexpected(std::move(parts.error()));

    UniqueInternet connection(::WinHttpConnect(session.handle.get(), Wide(parts->host).c_str(), parts->port, 0));
    if (!connection) return std::unexpected(LastOsErrorText("WinHttpConnect"));

    UniqueInternet request(::WinHttpOpenRequest(connection.get(), Wide(method).c_str(), Wide(parts->path).c_str(),
                                                nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                parts->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return std::unexpected(LastOsErrorText("WinHttpOpenRequest"));

    // Best effort: a request without our timeouts still works with the defaults.
    int timeout = static_cast<int>(ClampTimeout(timeout_ms));
    ::WinHttpSetTimeouts(request.get(), timeout, timeout, timeout, timeout);
    // The wait for the status line and headers has a timeout of its own (90 s
    // or more by default); without it a server that accepts and then says
    // nothing would hold the caller far beyond its timeout.
    DWORD response_timeout = static_cast<DWORD>(timeout);
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_timeout,
                       sizeof(response_timeout));

    if (!follow_redirects) {
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof(policy))) {
            return std::unexpected(LastOsErrorText("WinHttpSetOption(redirect policy)"));
        }
    }

    std::wstring headers = Wide(header_text);
    DWORD body_length = static_cast<DWORD>(body.size());
    if (!::WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1L),
                              body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()), body_length,
                              body_length, 0)) {
        return std::unexpected(LastOsErrorText("WinHttpSendRequest"));
    }
    if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
        return std::unexpected(LastOsErrorText("WinHttpReceiveResponse"));
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(LastOsErrorText("WinHttpQueryHeaders"));
    }
    return HttpResponse(std::move(connection), std::move(request), static_cast<std::uint16_t>(status));
}

std::expected<std::size_t, std::string> read_body(HttpResponse& response, std::span<std::uint8_t> buffer) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    DWORD got = 0;
    if (!::WinHttpReadData(response.request_handle(), buffer.data(), want, &got)) {
        return std::unexpected(LastOsErrorText("WinHttpReadData"));
    }
    return static_cast<std::size_t>(got);
}

std::optional<std::string> query_header_text(HttpResponse& response, DWORD header_id) {
    wchar_t buffer[256];
    DWORD size = sizeof(buffer);
    if (!::WinHttpQueryHeaders(response.request_handle(), header_id, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                               WINHTTP_NO_HEADER_INDEX)) {
        return std::nullopt;
    }
    return Narrow(std::wstring_view(buffer, std::min<DWORD>(size / sizeof(wchar_t), 256)));
}

std::expected<TransportReply, std::string> WinHttpTransport::request(std::string_view method, std::string_view url,
                                                                     const HeaderPairs& headers,
                                                                     std::string_view body, std::uint32_t timeout_ms,
                                                                     bool follow_redirects) {
    auto response = send_request(session_, method, url, HeaderText(headers), body, ClampTimeout(timeout_ms),
                                 follow_redirects);
    if (!response) return std::unexpected(std::move(response.error()));
    auto text = ReadAllBody(*response);
    if (!text) return std::unexpected(std::move(text.error()));
    return TransportReply{response->status(), Utf8Lossy(*text)};
}

std::expected<std::unique_ptr<HttpTransport>, std::string> OpenHttpTransport() {
    auto session = open_session(std::nullopt);
    if (!session) return std::unexpected(std::move(session.error()));
    return std::unique_ptr<HttpTransport>(std::make_unique<WinHttpTransport>(std::move(*session)));
}

}  // namespace nmb::win
