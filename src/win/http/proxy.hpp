// The proxy for one request, resolved from the user's settings: the manual
// proxy and its bypass list, a PAC script address and auto-detection.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.hpp"
#include "net/proxy_rules.hpp"

namespace nmb::win {

// What the resolution remembers for one session.
struct ProxyMemo {
    // Automatic resolution (a PAC script, auto-detection) that failed or ran
    // out of time once is not tried again for the session: it can take seconds,
    // and the download engine retries often.
    bool auto_proxy_failed = false;
};

// The longest wait for one automatic resolution (fetching and running a PAC
// script, or auto-detection); a script that never returns is left behind.
inline constexpr std::uint32_t kProxyResolutionTimeoutMs = 10'000;
// The largest PAC script taken: a larger one is not handed to the system,
// which would hold all of it in memory.
inline constexpr std::uint64_t kPacScriptLimit = 4u << 20;

// Resolves the proxy for `url` (WinHttpGetIEProxyConfigForCurrentUser, then
// WinHttpGetProxyForUrl for auto-detection and a PAC address, on a thread of
// its own and within kProxyResolutionTimeoutMs, then the manual proxy with its
// bypass list). Failures are logged once each and fall back to the manual
// proxy, or to a direct request.
ProxyChoice ResolveProxy(std::string_view url, const UrlParts& parts, ProxyMemo& memo);

// Logs a note at most once per process (the same text is not repeated).
void LogOnce(const std::string& text);

}  // namespace nmb::win
