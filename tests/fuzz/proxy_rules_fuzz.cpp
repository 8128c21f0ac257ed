// The manual proxy list and the bypass list on arbitrary settings text: no
// crash, a chosen server is a piece of the list, and a host always matches an
// entry that names it exactly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/proxy_rules.hpp"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckManual(std::string_view list, bool secure) {
    auto server = nmb::ManualProxyFor(list, secure);
    if (!server) return;
    Check(!server->empty());
    Check(list.find(*server) != std::string_view::npos);
    Check(server->find_first_of("; \t\r\n") == std::string::npos);
}

void CheckBypass(std::string_view data) {
    // First line: the bypass list; second line: a URL.
    const std::size_t cut = data.find('\n');
    const std::string_view list = data.substr(0, cut);
    const std::string url(cut == std::string_view::npos ? "http://h/" : data.substr(cut + 1));
    auto parts = nmb::SplitUrl(url);
    if (!parts) return;
    nmb::ProxyBypassed(list, *parts);
    Check(nmb::ProxyBypassed("*", *parts));
    const std::string& host = parts->host;
    if (host.find_first_of(":;, \t\r\n*") == std::string::npos && !host.empty()) {
        Check(nmb::ProxyBypassed(host, *parts));
        Check(nmb::ProxyBypassed(std::string(list) + ";" + host, *parts));
        Check(nmb::ProxyBypassed(host + ":" + std::to_string(parts->port), *parts));
        Check(!nmb::ProxyBypassed(host + ":" + std::to_string(parts->port + 1), *parts) ||
              parts->port == 65535);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckManual(text, false);
    CheckManual(text, true);
    CheckBypass(text);
    return 0;
}
