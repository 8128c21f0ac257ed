// The proxy for one request, resolved from the user's settings: the manual
// proxy and its bypass list, a PAC script address and auto-detection.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.hpp"
#include "net/proxy_rules.hpp"

namespace nmb::win {

// What the resolution remembers for one session.
struct ProxyMemo {
    // Auto-detection that failed once is not tried again for the session (it
    // can take seconds, and the download engine retries often).
    bool auto_detect_failed = false;
};

// Resolves the proxy for `url` on `session` (WinHttpGetIEProxyConfigForCurrentUser,
// then WinHttpGetProxyForUrl for auto-detection and a PAC address, then the
// manual proxy with its bypass list). Failures are logged once each and fall
// back to the manual proxy, or to a direct request.
ProxyChoice ResolveProxy(HINTERNET session, std::string_view url, const UrlParts& parts, ProxyMemo& memo);

// Logs a note at most once per process (the same text is not repeated).
void LogOnce(const std::string& text);

}  // namespace nmb::win
