/*
 * Turns the current user's Windows proxy settings into one choice per request. ResolveProxy
 * rereads the settings on every call, tries the automatic sources first, and passes the manual
 * entries to ChooseManualProxy when those are absent or have failed. The automatic part runs on a
 * pool worker, which shares a lock, a condition and a result slot with the waiting caller. The
 * caller's ProxyMemo carries a failure over to later calls, while the set of texts already logged
 * belongs to the whole process.
 */
#include "win/http/proxy.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <vector>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "net/proxy_rules.hpp"
#include "win/base/error.hpp"
#include "win/base/pool.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"

namespace nmb::win {

namespace {

// The strings WinHTTP hands over are freed with GlobalFree.
std::optional<std::string> TakeGlobalText(LPWSTR& text) {
    // Null and empty both come back as nothing, so callers have one test for an unset value.
    if (!text) return std::nullopt;
    std::string out = Narrow(std::wstring_view(text));
    ::GlobalFree(text);
    // Clears the caller's field, which would otherwise still point at the freed string.
    text = nullptr;
    if (out.empty()) return std::nullopt;
    return out;
}

struct UserProxySettings {
    bool auto_detect = false;
    std::optional<std::string> pac_url;
    std::optional<std::string> proxy;
    std::optional<std::string> bypass;
};

std::expected<UserProxySettings, std::string> ReadUserProxySettings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return std::unexpected(LastOsErrorText("WinHttpGetIEProxyConfigForCurrentUser"));
    }
    UserProxySettings settings;
    settings.auto_detect = config.fAutoDetect != FALSE;
    // All three strings are taken, whichever is used later, because each is a separate allocation
    // that this code must free.
    settings.pac_url = TakeGlobalText(config.lpszAutoConfigUrl);
    settings.proxy = TakeGlobalText(config.lpszProxy);
    settings.bypass = TakeGlobalText(config.lpszProxyBypass);
    return settings;
}

// Closes its handle at scope end. Locals are destroyed in reverse order, so in CheckPacScriptSize
// the request closes before its connection, and the session stays with the caller.
struct InternetHandle {
    HINTERNET handle = nullptr;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle) ::WinHttpCloseHandle(handle);
    }
};

// Fetches the PAC script once to see that it is not larger than
// kPacScriptLimit (reading stops there). Only the size is judged here: any
// other trouble is left for the system's own fetch to report.
std::expected<void, std::string> CheckPacScriptSize(HINTERNET session, const std::string& pac_url) {
    auto parts = SplitUrl(pac_url);
    if (!parts) return {};
    InternetHandle connection(::WinHttpConnect(session, Wide(parts->host).c_str(), parts->port, 0));
    if (!connection.handle) return {};
    InternetHandle request(::WinHttpOpenRequest(connection.handle, L"GET", Wide(parts->path).c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                parts->secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request.handle) return {};
    if (!::WinHttpSendRequest(request.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.handle, nullptr)) {
        return {};
    }
    const std::string too_large = Format("the PAC script is larger than {} bytes", kPacScriptLimit);
    wchar_t length_text[32];
    DWORD size = sizeof(length_text);
    if (::WinHttpQueryHeaders(request.handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                              &size, WINHTTP_NO_HEADER_INDEX)) {
        // On success the size is in bytes without the terminating null: "5000000" gives 14 bytes,
        // so 7 characters, and is refused as more than 4,194,304.
        auto length = ParseU64(Narrow(std::wstring_view(length_text, size / sizeof(wchar_t))));
        if (length && *length > kPacScriptLimit) return std::unexpected(too_large);
    }
    std::vector<char> buffer(65536);
    std::uint64_t total = 0;
    // The length header may be missing or unreadable, so the bytes are counted as well. The script
    // may be exactly 4,194,304 bytes; one more is refused. The data is overwritten by each read,
    // so memory use stays at one buffer.
    for (;;) {
        DWORD got = 0;
        // A failed read and the end of the body both count as an acceptable size.
        if (!::WinHttpReadData(request.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got) || got == 0) {
            return {};
        }
        total += got;
        if (total > kPacScriptLimit) return std::unexpected(too_large);
    }
}

using AutoProxyResult = std::expected<std::optional<std::string>, std::string>;

// The proxy for the URL by auto-detection and/or the PAC script, on a session
// of its own that goes direct.
AutoProxyResult AutoProxyFor(const std::string& url, bool auto_detect, const std::optional<std::string>& pac_url) {
    InternetHandle session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.handle) return std::unexpected(LastOsErrorText("WinHttpOpen"));
    // These limits apply to each network step separately, so several slow steps can add up to
    // more; the overall limit is the wait in AutoProxyWithin.
    const int timeout = static_cast<int>(kProxyResolutionTimeoutMs);
    ::WinHttpSetTimeouts(session.handle, timeout, timeout, timeout, timeout);
    if (pac_url) {
        if (auto sized = CheckPacScriptSize(session.handle, *pac_url); !sized) {
            return std::unexpected(std::move(sized.error()));
        }
    }

    WINHTTP_AUTOPROXY_OPTIONS options{};
    // Kept in a local because the options hold only a pointer to it, which must stay valid through
    // WinHttpGetProxyForUrl.
    std::wstring pac = pac_url ? Wide(*pac_url) : std::wstring();
    if (auto_detect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (pac_url) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = pac.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session.handle, Wide(url).c_str(), &options, &info)) {
        return std::unexpected(LastOsErrorText("WinHttpGetProxyForUrl"));
    }
    std::optional<std::string> proxy = TakeGlobalText(info.lpszProxy);
    // Taken only to be freed; both strings are released before the access type can end the
    // function.
    TakeGlobalText(info.lpszProxyBypass);
    // No value here is a successful answer meaning a direct connection, unlike the error returns
    // above.
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;
    return proxy;
}

// AutoProxyFor within kProxyResolutionTimeoutMs. The resolution runs on a
// worker of the thread pool, which the download's digest takes over next,
// instead of a thread started and ended for it; pool workers have the default
// stack, which a PAC script run by WinHTTP may need. One that does not end in
// time (a script that loops) is left to itself and its answer dropped, and the
// memo keeps this session from starting another.
AutoProxyResult AutoProxyWithin(std::string_view url, bool auto_detect, const std::optional<std::string>& pac_url) {
    struct Shared {
        Lock lock;
        Condition ended;
        std::optional<AutoProxyResult> result;
    };
    // The worker holds its own reference and its own copies of the arguments, since it may still
    // be running after the caller has timed out and returned.
    auto shared = std::make_shared<Shared>();
    auto started = RunOnPool([shared, url = std::string(url), auto_detect, pac_url] {
        AutoProxyResult result = AutoProxyFor(url, auto_detect, pac_url);
        // The lock is taken only after the slow resolution, so the caller can enter its wait and
        // time out meanwhile.
        Locked held(shared->lock);
        shared->result = std::move(result);
        shared->ended.notify_all();
    });
    if (!started) FatalError(Format("cannot start a thread: {}", started.error()));
    Locked held(shared->lock);
    // The predicate covers a worker that finished before the wait began, and wake-ups without a
    // result.
    if (!shared->ended.wait_for(shared->lock, std::chrono::milliseconds(kProxyResolutionTimeoutMs),
                                [&] { return shared->result.has_value(); })) {
        return std::unexpected(Format("no answer within {} s", kProxyResolutionTimeoutMs / 1000));
    }
    return std::move(*shared->result);
}

}  // namespace

void LogOnce(const std::string& text) {
    static Lock lock;
    static std::set<std::string> logged;
    {
        // Guards the set only and is released before the line is written.
        Locked held(lock);
        if (!logged.insert(text).second) return;
    }
    LogLine(text);
}

ProxyChoice ResolveProxy(std::string_view url, const UrlParts& parts, ProxyMemo& memo) {
    auto settings = ReadUserProxySettings();
    if (!settings) {
        LogOnce(Format("proxy settings unreadable, going direct: {}", settings.error()));
        return {std::nullopt, "the user's settings unreadable"};
    }
    // One failure for any URL turns the automatic sources off for every later URL that uses this
    // memo.
    if ((settings->auto_detect || settings->pac_url) && !memo.auto_proxy_failed) {
        const std::string source = settings->pac_url ? Format("the PAC script {}", Quoted(*settings->pac_url))
                                                     : std::string("auto-detection");
        auto found = AutoProxyWithin(url, settings->auto_detect, settings->pac_url);
        // An automatic answer is final even when it says direct: the manual proxy is then not
        // consulted.
        if (found) return {std::move(*found), source};
        memo.auto_proxy_failed = true;
        LogOnce(Format("proxy by {} for {} failed, {} for the rest of the session: {}", source, Quoted(url),
                       settings->proxy ? "using the manual settings" : "going direct", found.error()));
    }
    return ChooseManualProxy(settings->proxy, settings->bypass, parts);
}

}  // namespace nmb::win
