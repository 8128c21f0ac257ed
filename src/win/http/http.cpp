#include "win/http/http.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "base/format.hpp"
#include "base/text.hpp"
#include "net/secure_failure.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"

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

namespace {

// Collects the secure-failure flags of the request whose context points here.
void CALLBACK SecureFailureCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || !info || length < sizeof(DWORD)) return;
    *reinterpret_cast<std::uint32_t*>(context) |= *static_cast<const DWORD*>(info);
}

void WatchSecureFailures(HINTERNET session) {
    if (::WinHttpSetStatusCallback(session, SecureFailureCallback, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
        LogOnce(LastOsErrorText("WinHttpSetStatusCallback"));
    }
}

std::expected<UniqueInternet, std::string> OpenHandle(const std::optional<std::string>& user_agent, DWORD access,
                                                      const std::wstring& proxy) {
    std::wstring agent = user_agent ? Wide(*user_agent) : std::wstring();
    HINTERNET handle = ::WinHttpOpen(user_agent ? agent.c_str() : nullptr, access,
                                     proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    if (!handle) return std::unexpected(LastOsErrorText("WinHttpOpen"));
    WatchSecureFailures(handle);
    return UniqueInternet(handle);
}

// The session to make a request on: the session itself for a direct request,
// else the one opened for that proxy.
std::expected<HINTERNET, std::string> SessionFor(HttpSession& session, const std::optional<std::string>& proxy) {
    if (!proxy) return session.handle.get();
    for (const auto& [name, handle] : session.proxied) {
        if (name == *proxy) return handle.get();
    }
    auto opened = OpenHandle(session.user_agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, Wide(*proxy));
    if (!opened) return std::unexpected(std::move(opened.error()));
    session.proxied.emplace_back(*proxy, std::move(*opened));
    return session.proxied.back().second.get();
}

// The proxy of the run's first request, logged once.
void LogFirstProxy(std::string_view url, const ProxyChoice& choice) {
    static std::atomic<bool> logged{false};
    if (logged.exchange(true)) return;
    LogLine(Format("proxy for the first request {}: {} ({})", Quoted(url), OptionalForm(choice.proxy), choice.source));
}

// A failed send or receive: the error text, and on the secure channel the
// cause line after it (the download engine drops request errors, so without
// these lines a bad certificate would read like a stalled network).
// A tunnel that the proxy refused can end as a secure-channel error too (Wine
// reports a 407 to CONNECT so), hence the proxy in the line.
std::string RequestFailure(std::string_view step, std::string_view url, const std::optional<std::string>& proxy,
                           std::uint32_t secure_flags) {
    const DWORD code = ::GetLastError();
    std::string error = OsErrorText(step, code);
    if (secure_flags != 0 || IsSecureChannelError(code)) {
        const std::string through = proxy ? Format(" through the proxy {}", Quoted(*proxy)) : std::string();
        LogLine(Format("{} failed on the secure channel{}: {}", Quoted(url), through, error));
        LogLine(SecureFailureLine(secure_flags, code));
    } else if (proxy) {
        // The error alone (a garbled answer to CONNECT is "os error 12152")
        // does not say that the proxy gave it.
        LogOnce(Format("{} failed through the proxy {}: {}", Quoted(url), Quoted(*proxy), error));
    }
    return error;
}

}  // namespace

std::expected<HttpSession, std::string> open_session(const std::optional<std::string>& user_agent) {
    auto handle = OpenHandle(user_agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, {});
    if (!handle) {
        // Before Windows 8.1 the automatic type does not exist; the proxy of each
        // request is still resolved from the user's settings.
        LogOnce(Format("automatic proxy type refused ({}); the default type it is", handle.error()));
        handle = OpenHandle(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, {});
        if (!handle) return std::unexpected(std::move(handle.error()));
    }
    HttpSession session;
    session.handle = std::move(*handle);
    session.user_agent = user_agent;
    return session;
}

std::expected<HttpResponse, std::string> send_request(HttpSession& session, std::string_view method,
                                                      std::string_view url, std::string_view header_text,
                                                      std::string_view body, std::uint32_t timeout_ms,
                                                      bool follow_redirects) {
    auto parts = SplitUrl(url);
    if (!parts) return std::unexpected(std::move(parts.error()));

    // The secure-failure callback adds its flags here while the request is sent
    // and received (redirects included). Declared before the handles so that it
    // outlives them; the context is cleared before a response leaves this frame.
    std::uint32_t secure_flags = 0;

    const ProxyChoice proxy = ResolveProxy(url, *parts, session.proxy_memo);
    LogFirstProxy(url, proxy);
    auto on = SessionFor(session, proxy.proxy);
    if (!on) return std::unexpected(std::move(on.error()));

    UniqueInternet connection(::WinHttpConnect(*on, Wide(parts->host).c_str(), parts->port, 0));
    if (!connection) return std::unexpected(LastOsErrorText("WinHttpConnect"));

    UniqueInternet request(::WinHttpOpenRequest(connection.get(), Wide(method).c_str(), Wide(parts->path).c_str(),
                                                nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                parts->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return std::unexpected(LastOsErrorText("WinHttpOpenRequest"));

    if (proxy.proxy) {
        // Where the system honours a proxy on the request this is what takes it
        // there; the session opened for the proxy says the same.
        std::wstring server = Wide(*proxy.proxy);
        WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.data(), nullptr};
        if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_PROXY, &info, sizeof(info))) {
            return std::unexpected(LastOsErrorText("WinHttpSetOption(proxy)"));
        }
    }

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
                              body_length, reinterpret_cast<DWORD_PTR>(&secure_flags))) {
        return std::unexpected(RequestFailure("WinHttpSendRequest", url, proxy.proxy, secure_flags));
    }
    const BOOL received = ::WinHttpReceiveResponse(request.get(), nullptr);
    if (!received) return std::unexpected(RequestFailure("WinHttpReceiveResponse", url, proxy.proxy, secure_flags));
    DWORD_PTR no_context = 0;
    ::WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &no_context, sizeof(no_context));

    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return std::unexpected(LastOsErrorText("WinHttpQueryHeaders"));
    }
    if (status == HTTP_STATUS_PROXY_AUTH_REQ) {
        LogLine(Format("{}: HTTP 407, the proxy {} asks for credentials", Quoted(url),
                       proxy.proxy ? Quoted(*proxy.proxy) : std::string("of the system")));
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

std::expected<std::size_t, std::string> read_arrived(HttpResponse& response, std::span<std::uint8_t> buffer) {
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(response.request_handle(), &available)) {
        return std::unexpected(LastOsErrorText("WinHttpQueryDataAvailable"));
    }
    if (available == 0 || buffer.empty()) return 0;
    return read_body(response, buffer.first(std::min<std::size_t>(buffer.size(), available)));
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
