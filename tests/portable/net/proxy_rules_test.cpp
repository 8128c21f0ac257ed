/*
 * Checks how a request is matched with the user's proxy settings, and how failures of the secure
 * channel are recognised and worded. ManualProxyFor picks a server from a proxy list by scheme,
 * ProxyBypassed tests a URL against a bypass list, and ChooseManualProxy gives the combined answer
 * together with a reason in words. Url turns the URL texts into the parts these functions take.
 * The SecureFailure tests need none of this: they map flag bits to a line of text, and sort error
 * codes, bare or at the end of a message, into channel errors and others.
 */
#include "net/proxy_rules.hpp"

#include <gtest/gtest.h>

#include "net/secure_failure.hpp"

namespace nmb {
namespace {

// Uses EXPECT_TRUE because the ASSERT macros work only in functions returning void. A URL that
// does not split marks the test as failed, and the empty UrlParts lets the remaining rows run.
UrlParts Url(std::string_view text) {
    auto parts = SplitUrl(text);
    EXPECT_TRUE(parts) << text;
    return parts.value_or(UrlParts{});
}

TEST(ManualProxyFor, ChoosesTheServerForTheScheme) {
    struct Case {
        const char* list;
        bool secure;
        // Empty means a direct connection, which is not the same as a server with an empty name.
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"proxy:3128", false, "proxy:3128"},
        {"proxy:3128", true, "proxy:3128"},
        {"http=a:1;https=b:2", false, "a:1"},
        {"http=a:1;https=b:2", true, "b:2"},
        {"HTTPS=b:2 HTTP=a:1", false, "a:1"},
        // Only a plain-http proxy: secure requests go direct.
        {"http=a:1", true, std::nullopt},
        {"ftp=f:21;socks=s:1080", false, std::nullopt},
        // A server for the scheme wins over one for every scheme, wherever it stands.
        {"all:8080;https=b:2", true, "b:2"},
        {"all:8080;https=b:2", false, "all:8080"},
        {"http://proxy.corp:8080/", false, "proxy.corp:8080"},
        {"https=http://b:2", true, "b:2"},
        {" ;; http=;proxy:1 ", false, "proxy:1"},
        {"", false, std::nullopt},
        {"[::1]:3128", true, "[::1]:3128"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ManualProxyFor(c.list, c.secure), c.want) << c.list << " secure=" << c.secure;
    }
}

TEST(ProxyBypassed, MatchesHostPatternsSchemesAndPorts) {
    struct Case {
        const char* list;
        const char* url;
        bool bypassed;
    };
    const Case cases[] = {
        {"localhost", "http://localhost:8080/x", true},
        {"LOCALHOST", "https://localhost/", true},
        {"localhost", "http://localhost.corp/x", false},
        {"*.example.com", "https://cdn.example.com/a", true},
        {"*.example.com", "https://example.com/a", false},
        {"*example.com", "https://example.com/a", true},
        {"10.*", "http://10.1.2.3/", true},
        {"10.*", "http://110.1.2.3/", false},
        {"cdn.*.net", "http://cdn.a.b.net/", true},
        {"a;b; c ,d", "http://d/", true},
        {"a;b; c ,d", "http://e/", false},
        // <local>: hosts without a dot, never addresses.
        {"<local>", "http://intranet/", true},
        {"<local>", "http://127.0.0.1/", false},
        {"<local>", "http://[::1]:80/", false},
        {"<LOCAL>", "http://build/", true},
        // A scheme or a port in the entry must match as well.
        {"https://cdn.example.com", "https://cdn.example.com/", true},
        {"https://cdn.example.com", "http://cdn.example.com/", false},
        {"http://*.corp", "http://a.corp/", true},
        {"http://*.corp", "https://a.corp/", false},
        {"localhost:8080", "http://localhost:8080/", true},
        {"localhost:8080", "http://localhost:8081/", false},
        {"localhost:8080", "http://localhost/", false},
        {"localhost:80", "http://localhost/", true},
        {"localhost:x", "http://localhost/", false},
        {"[::1]", "http://[::1]:8080/", true},
        {"[::1]:8080", "http://[::1]:8080/", true},
        {"[::1]:8080", "http://[::1]:9/", false},
        {"*", "https://anything.at.all:1/", true},
        {"", "http://localhost/", false},
        {";;", "http://localhost/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProxyBypassed(c.list, Url(c.url)), c.bypassed) << c.list << " / " << c.url;
    }
}

// With no proxy list the answer is direct for that reason, even when the bypass list names the
// host. A host on the bypass list goes direct although a server is set. An empty bypass list acts
// like an absent one.
TEST(ChooseManualProxy, GoesDirectUnlessTheListNamesAServerForTheUrl) {
    struct Case {
        std::optional<std::string> list;
        std::optional<std::string> bypass;
        const char* url;
        // Server and reason are compared together, so the three ways of going direct stay
        // distinguishable by their text.
        ProxyChoice want;
    };
    const Case cases[] = {
        {std::nullopt, "cdn.example.com", "https://cdn.example.com/", {std::nullopt, "no proxy in the user's settings"}},
        {"p:1", std::nullopt, "https://cdn.example.com/", {"p:1", "the user's manual proxy"}},
        {"p:1", "*.example.com", "https://cdn.example.com/",
         {std::nullopt, "the user's manual proxy, host in its bypass list"}},
        {"p:1", "*.example.org", "https://cdn.example.com/", {"p:1", "the user's manual proxy"}},
        {"http=p:1", std::nullopt, "https://cdn.example.com/",
         {std::nullopt, "the user's manual proxy, none for this scheme"}},
        {"http=p:1;https=q:2", "", "https://cdn.example.com/", {"q:2", "the user's manual proxy"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseManualProxy(c.list, c.bypass, Url(c.url)), c.want) << c.list.value_or("-") << " " << c.url;
    }
}

TEST(SecureFailure, NamesTheCausesOfTheFlags) {
    using namespace secure_flag;
    // The flags are printed in hex as passed, so bits without a name of their own can still be
    // read from the line. The first combined row is 0x8 + 0x20 + 0x10 = 0x38, and its causes
    // follow the fixed order rather than the order in the expression.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {kDate, "secure channel failure: expired or not yet valid (flags 0x20)"},
        {kWrongName, "secure channel failure: wrong name (flags 0x10)"},
        {kUntrustedRoot, "secure channel failure: untrusted or unknown root (flags 0x8)"},
        {kRevoked, "secure channel failure: revoked (flags 0x4)"},
        {kRevocationUnknown, "secure channel failure: revocation unknown (flags 0x1)"},
        {kWrongUsage, "secure channel failure: wrong usage (flags 0x40)"},
        {kInvalidCert, "secure channel failure: other (flags 0x2)"},
        {kChannelError, "secure channel failure: other (flags 0x80000000)"},
        // Several causes in a fixed order; the unnamed bits become one "other".
        {kUntrustedRoot | kDate | kWrongName,
         "secure channel failure: expired or not yet valid, wrong name, untrusted or unknown root (flags 0x38)"},
        {kRevoked | kInvalidCert | kChannelError | 0x100,
         "secure channel failure: revoked, other (flags 0x80000106)"},
    };
    // The second argument is the system's error code. It appears in the line only when the flags
    // are 0 and there is no other cause to show, so 12175 is absent from all these texts.
    for (const auto& [flags, line] : cases) EXPECT_EQ(SecureFailureLine(flags, 12175), line) << flags;
    EXPECT_EQ(SecureFailureLine(0, 12157),
              "secure channel failure: no cause given, the system reported no secure-failure flags (os error 12157)");
}

TEST(SecureFailure, KnowsTheSecureChannelErrors) {
    // The accepted codes have gaps between them, so a test for a range of numbers would not do:
    // 12044 lies between 12038 and 12045 and must be refused.
    for (std::uint32_t code : {12037u, 12038u, 12045u, 12057u, 12157u, 12169u, 12170u, 12175u, 12179u}) {
        EXPECT_TRUE(IsSecureChannelError(code)) << code;
    }
    // Refused, timed out, reset, unresolved, client certificate wanted: not the channel.
    for (std::uint32_t code : {0u, 12002u, 12007u, 12029u, 12030u, 12044u, 12152u, 10060u}) {
        EXPECT_FALSE(IsSecureChannelError(code)) << code;
    }
}

// The code is read back from the message, where it must be the last thing after "os error ":
// "12175x" and a missing number both count as no channel error. The number then has to pass the
// same distinction as above, so 12029 gives false.
TEST(SecureFailure, KnowsTheSecureChannelErrorsInARequestErrorText) {
    const std::pair<const char*, bool> cases[] = {
        {"WinHttpSendRequest failed: os error 12175", true},
        {"WinHttpReceiveResponse failed: os error 12157", true},
        {"WinHttpSendRequest failed: os error 12045", true},
        {"WinHttpSendRequest failed: os error 12029", false},
        {"WinHttpReceiveResponse failed: os error 12002", false},
        {"WinHttpSendRequest failed: os error 12175x", false},
        {"WinHttpSendRequest failed: os error ", false},
        {"http://host/x: not an http(s) URL", false},
        {"", false},
    };
    for (const auto& [text, secure] : cases) EXPECT_EQ(IsSecureChannelErrorText(text), secure) << text;
}

}  // namespace
}  // namespace nmb
