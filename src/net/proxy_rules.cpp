/*
 * Decides whether a URL goes through the user's manual proxy, and through which server.
 * ChooseManualProxy asks ProxyBypassed first and ManualProxyFor second, so a bypassed host goes
 * direct whatever the proxy list says. Both split their list with Entries and work on views of the
 * text; a string is made only for the chosen server. Nothing is kept between calls.
 */
#include "net/proxy_rules.hpp"

#include <vector>

#include "base/text.hpp"

namespace nmb {

namespace {

// The entries of a list, separated by any of `separators`, empty ones dropped.
std::vector<std::string_view> Entries(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The start may equal the size, where one last empty piece is found and dropped; the step past
    // it ends the loop. "a;;b" gives "a" and "b".
    while (start <= list.size()) {
        std::size_t end = list.find_first_of(separators, start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// '*' matches any run of characters; everything else matches itself, ignoring ASCII case.
bool GlobMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first matches nothing. On a later mismatch the match resumes after the star
            // with one more character given to it, so "*.lan" against "a.b.lan" fails at the first
            // dot and succeeds at the second. Only the latest star has to be remembered.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && AsciiLower(pattern[p]) == AsciiLower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EntryNames(std::string_view entry, const UrlParts& url) {
    if (EqualsIgnoreAsciiCase(entry, "<local>")) {
        // The colon test keeps IPv6 literals, which have no dots either, from counting as local.
        return url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos;
    }
    if (StartsWithIgnoreCase(entry, "https://")) {
        if (!url.secure) return false;
        entry.remove_prefix(8);
    } else if (StartsWithIgnoreCase(entry, "http://")) {
        if (url.secure) return false;
        entry.remove_prefix(7);
    }
    // A port after the host: after the closing bracket of an IPv6 literal, or
    // after the only colon of any other host.
    const std::size_t colon = entry.rfind(':');
    const std::size_t bracket = entry.rfind(']');
    // "[::1]:8080" has a port, as its last colon follows the bracket. "[::1]" and "::1" have none:
    // the first has no colon after the bracket, the second has more than one.
    const bool has_port = colon != std::string_view::npos &&
                          (bracket != std::string_view::npos ? colon > bracket : entry.find(':') == colon);
    if (has_port) {
        auto port = ParseU32(entry.substr(colon + 1));
        if (!port || *port != url.port) return false;
        entry = entry.substr(0, colon);
    }
    // An entry that was only a scheme or a port, such as ":8080", is empty by now and names no
    // host.
    return !entry.empty() && GlobMatches(entry, url.host);
}

}  // namespace

std::optional<std::string> ManualProxyFor(std::string_view proxy_list, bool secure) {
    const std::string_view scheme = secure ? "https" : "http";
    std::optional<std::string> any_scheme;
    for (std::string_view entry : Entries(proxy_list, "; \t\r\n")) {
        std::string_view server = entry;
        bool for_scheme = false;
        if (const std::size_t eq = entry.find('='); eq != std::string_view::npos) {
            // An entry for another scheme is skipped outright and cannot serve as the fallback.
            if (!EqualsIgnoreAsciiCase(entry.substr(0, eq), scheme)) continue;
            server = entry.substr(eq + 1);
            for_scheme = true;
        }
        if (const std::size_t sep = server.find("://"); sep != std::string_view::npos) server.remove_prefix(sep + 3);
        while (!server.empty() && server.back() == '/') server.remove_suffix(1);
        if (server.empty()) continue;
        // An entry for the scheme ends the search, while one without a scheme is only remembered,
        // the first one winning. With "p:80;https=q:81", a secure request gets q:81 and a plain
        // one p:80.
        if (for_scheme) return std::string(server);
        if (!any_scheme) any_scheme = std::string(server);
    }
    return any_scheme;
}

bool ProxyBypassed(std::string_view bypass_list, const UrlParts& url) {
    for (std::string_view entry : Entries(bypass_list, ";, \t\r\n")) {
        if (EntryNames(entry, url)) return true;
    }
    return false;
}

ProxyChoice ChooseManualProxy(const std::optional<std::string>& proxy_list,
                              const std::optional<std::string>& bypass_list, const UrlParts& url) {
    if (!proxy_list) return {std::nullopt, "no proxy in the user's settings"};
    // A missing bypass list bypasses nothing.
    if (bypass_list && ProxyBypassed(*bypass_list, url)) {
        return {std::nullopt, "the user's manual proxy, host in its bypass list"};
    }
    auto server = ManualProxyFor(*proxy_list, url.secure);
    if (!server) return {std::nullopt, "the user's manual proxy, none for this scheme"};
    return {std::move(server), "the user's manual proxy"};
}

}  // namespace nmb
