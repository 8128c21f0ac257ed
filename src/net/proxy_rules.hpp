// How a manual proxy setting applies to one URL, free of the platform: the
// server chosen from the user's proxy list, and whether the bypass list names
// the URL's host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

namespace nmb {

// The proxy server for a request from a manual proxy list as the user's
// settings hold it: "host:port" serves every scheme; "http=host:port;https=host:port"
// names one per scheme (entries separated by ';' or blanks). An entry for the
// URL's scheme wins over one without a scheme; a "scheme://" written before
// the server is dropped. Nothing when the list names no server for the scheme.
std::optional<std::string> ManualProxyFor(std::string_view proxy_list, bool secure);

// True when an entry of the bypass list (separated by ';', ',' or blanks) names
// the URL's host: a host pattern where '*' stands for any run of characters
// (case does not matter), optionally with "http://" or "https://" in front and
// ":port" behind, both of which must then match too; "<local>" names every host
// without a dot.
bool ProxyBypassed(std::string_view bypass_list, const UrlParts& url);

// The proxy chosen for one request, and where the choice came from (for the log).
struct ProxyChoice {
    std::optional<std::string> proxy;  // the server (or WinHTTP's list of servers); nothing: direct
    std::string source;

    bool operator==(const ProxyChoice&) const = default;
};

// What the user's manual settings choose for the URL: no proxy list, a host in
// the bypass list, or a list without a server for the scheme all go direct.
ProxyChoice ChooseManualProxy(const std::optional<std::string>& proxy_list,
                              const std::optional<std::string>& bypass_list, const UrlParts& url);

}  // namespace nmb
