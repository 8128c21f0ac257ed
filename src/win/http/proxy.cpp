#include "win/http/proxy.hpp"

#include <mutex>
#include <set>

#include "base/format.hpp"
#include "net/proxy_rules.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"

namespace nmb::win {

namespace {

// The strings WinHTTP hands over are freed with GlobalFree.
std::optional<std::string> TakeGlobalText(LPWSTR& text) {
    if (!text) return std::nullopt;
    std::string out = Narrow(std::wstring_view(text));
    ::GlobalFree(text);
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
    settings.pac_url = TakeGlobalText(config.lpszAutoConfigUrl);
    settings.proxy = TakeGlobalText(config.lpszProxy);
    settings.bypass = TakeGlobalText(config.lpszProxyBypass);
    return settings;
}

// The proxy for the URL by auto-detection and/or the PAC script.
std::expected<std::optional<std::string>, std::string> AutoProxyFor(HINTERNET session, std::string_view url,
                                                                    bool auto_detect,
                                                                    const std::optional<std::string>& pac_url) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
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
    if (!::WinHttpGetProxyForUrl(session, Wide(url).c_str(), &options, &info)) {
        return std::unexpected(LastOsErrorText("WinHttpGetProxyForUrl"));
    }
    std::optional<std::string> proxy = TakeGlobalText(info.lpszProxy);
    TakeGlobalText(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;
    return proxy;
}

}  // namespace

void LogOnce(const std::string& text) {
    static std::mutex lock;
    static std::set<std::string> logged;
    {
        std::lock_guard guard(lock);
        if (!logged.insert(text).second) return;
    }
    LogLine(text);
}

ProxyChoice ResolveProxy(HINTERNET session, std::string_view url, const UrlParts& parts, ProxyMemo& memo) {
    auto settings = ReadUserProxySettings();
    if (!settings) {
        LogOnce(Format("proxy settings unreadable, going direct: {}", settings.error()));
        return {std::nullopt, "the user's settings unreadable"};
    }
    const bool auto_detect = settings->auto_detect && !memo.auto_detect_failed;
    if (auto_detect || settings->pac_url) {
        const std::string source = settings->pac_url ? Format("the PAC script {}", Quoted(*settings->pac_url))
                                                     : std::string("auto-detection");
        auto found = AutoProxyFor(session, url, auto_detect, settings->pac_url);
        if (found) return {std::move(*found), source};
        if (!settings->pac_url) memo.auto_detect_failed = true;
        LogOnce(Format("proxy by {} for {} failed, {}: {}", source, Quoted(url),
                       settings->proxy ? "using the manual settings" : "going direct", found.error()));
    }
    return ChooseManualProxy(settings->proxy, settings->bypass, parts);
}

}  // namespace nmb::win
