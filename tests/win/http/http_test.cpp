#include "win/http/http.hpp"

#include <gtest/gtest.h>

#include "../support/standin.hpp"

namespace nmb::win {
namespace {

HttpSession Session(const std::optional<std::string>& agent = "NimbraMicroInstaller") {
    auto session = open_session(agent);
    EXPECT_TRUE(session) << session.error();
    return std::move(*session);
}

// A read error is recorded as a test failure and yields an empty string, so the caller's own
// checks still run.
std::string ReadAll(HttpResponse& response) {
    auto text = ReadAllBody(response);
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
}

TEST(HttpClient, UrlErrorsComeBeforeAnyNetworkActivity) {
    HttpSession session = Session();
    // Each text starts with the URL instead of naming a failed WinHTTP call. An empty port leaves
    // nothing after "bad port ", hence the trailing space; 70000 is above the 16-bit limit of
    // 65535.
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x: not an http(s) URL"},
        {"https://127.0.0.1:/x", "https://127.0.0.1:/x: bad port "},
        {"https://127.0.0.1:70000/x", "https://127.0.0.1:70000/x: bad port 70000"},
        {"https://:443/x", "https://:443/x: no host"},
    };
    for (const auto& [url, text] : cases) {
        auto response = send_request(session, "GET", url, "", "", 1000, true);
        ASSERT_FALSE(response) << url;
        EXPECT_EQ(response.error(), text);
    }
}

TEST(HttpClient, RefusedConnectionIsASendFailure) {
    HttpSession session = Session();
    // Nothing is expected to listen on loopback port 1; 12029 is ERROR_WINHTTP_CANNOT_CONNECT.
    auto response = send_request(session, "GET", "http://127.0.0.1:1/x", "", "", 5000, true);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "WinHttpSendRequest failed: os error 12029");
}

class HttpLive : public test::StandinTest {};

TEST_F(HttpLive, RequestsExactlyThePathAndQueryOnThePort) {
    HttpSession session = Session();
    std::string port = standin().base().substr(standin().base().rfind(':') + 1);
    // The second URL writes the port with a plus sign, which must parse to the same number; the
    // Host check below shows that the plus is not sent on. The slash inside the query must not be
    // taken for part of the path.
    for (std::string url : {standin().base() + "/nm3/help_articles?a=1&b=/c", "http://127.0.0.1:+" + port + "/nm3/help_articles?a=1&b=/c"}) {
        auto response = send_request(session, "GET", url, "", "", 5000, true);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status(), 200);
    }
    auto seen = requests("/nm3/help_articles");
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& entry : seen) {
        EXPECT_EQ(entry["method"].str(), "GET");
        EXPECT_EQ(entry["query"].str(), "a=1&b=/c");
        EXPECT_EQ(test::Standin::header(entry, "Host"), "127.0.0.1:" + port);
        EXPECT_EQ(test::Standin::header(entry, "User-Agent"), "NimbraMicroInstaller");
    }
}

TEST_F(HttpLive, HeaderTextAndBodyAreSentAsGiven) {
    HttpSession session = Session(std::nullopt);
    // These 41 bytes must reach the server with their percent escapes undecoded. Content-Length is
    // not in the header text given, yet must arrive as 41.
    std::string body = "player_version=16.0&oem=vanta&x=%E2%82%AC";
    auto response = send_request(session, "POST", standin().base() + "/emu_host/get_cdn_host",
                                 "Content-Type: application/x-www-form-urlencoded\r\nX-Nmb-Test: \xE2\x82\xAC 1\r\n",
                                 body, 5000, true);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status(), 200);
    EXPECT_NE(ReadAll(*response).find("cdn_base_path"), std::string::npos);
    auto seen = requests("/emu_host/get_cdn_host");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"].str(), "POST");
    EXPECT_EQ(seen[0]["body"].str(), body);
    EXPECT_EQ(test::Standin::header(seen[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(test::Standin::header(seen[0], "Content-Length"), std::to_string(body.size()));
    EXPECT_TRUE(test::Standin::header(seen[0], "X-Nmb-Test").has_value());
    // No user agent given: WinHTTP sends none of its own.
    EXPECT_EQ(test::Standin::header(seen[0], "User-Agent"), std::nullopt);
}

TEST_F(HttpLive, AnyStatusIsAResponse) {
    HttpSession session = Session();
    // A 404 or 500 is no error at this level, so callers have to look at status() themselves.
    // Redirects are off here, so the 301 comes back as it is.
    for (int status : {404, 500, 204, 301}) {
        standin().reset();
        standin().add_rule(Format(R"({{"path": "/status", "fault": "respond", "status": {}, "body": "s"}})", status));
        auto response = send_request(session, "GET", standin().base() + "/status", "", "", 5000, false);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status(), status);
    }
}

TEST_F(HttpLive, RedirectsAreFollowedOnlyWhenAllowed) {
    standin().add_rule(R"({"path": "/moved", "fault": "respond", "status": 302, "headers": {"Location": "/nm3/help_articles"}})");
    HttpSession session = Session();
    auto followed = send_request(session, "GET", standin().base() + "/moved", "", "", 5000, true);
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status(), 200);
    auto kept = send_request(session, "GET", standin().base() + "/moved", "", "", 5000, false);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->status(), 302);
    EXPECT_EQ(query_header_text(*kept, WINHTTP_QUERY_LOCATION), "/nm3/help_articles");
    // The one request comes from the followed redirect: the second call must stop at the 302
    // without asking for the target.
    EXPECT_EQ(requests("/nm3/help_articles").size(), 1u);
}

TEST_F(HttpLive, HeadersLongerThanTheBufferReadAsAbsent) {
    HttpSession session = Session();
    // The limit lies between 255 and 256 characters, as a 256-unit buffer with a terminating zero
    // holds 255. A longer value gives std::nullopt, just like the Content-Range that was not sent,
    // so a caller cannot tell the two apart.
    for (std::size_t length : {std::size_t{255}, std::size_t{256}, std::size_t{300}}) {
        standin().reset();
        std::string type(length, 'x');
        standin().add_rule(Format(R"({{"path": "/typed", "fault": "respond", "content_type": "{}"}})", type));
        auto response = send_request(session, "GET", standin().base() + "/typed", "", "", 5000, true);
        ASSERT_TRUE(response) << response.error();
        auto got = query_header_text(*response, WINHTTP_QUERY_CONTENT_TYPE);
        if (length < 256) {
            EXPECT_EQ(got, type);
        } else {
            EXPECT_EQ(got, std::nullopt) << length;
        }
        EXPECT_EQ(query_header_text(*response, WINHTTP_QUERY_CONTENT_RANGE), std::nullopt);
    }
}

TEST_F(HttpLive, BodyIsReadInPiecesUntilZero) {
    std::string data = test::Pattern(200'000);
    standin().put_file("http/pieces.bin", data);
    HttpSession session = Session();
    auto response = send_request(session, "GET", standin().cdn_url("http/pieces.bin"), "", "", 5000, true);
    ASSERT_TRUE(response) << response.error();
    std::string got;
    // 200,000 bytes through a 7,000-byte buffer take at least 29 reads. A read may return less
    // than fits, so a short count does not mark the end; zero does.
    std::uint8_t buffer[7000];
    for (;;) {
        auto n = read_body(*response, buffer);
        ASSERT_TRUE(n) << n.error();
        if (*n == 0) break;
        EXPECT_LE(*n, sizeof(buffer));
        got.append(reinterpret_cast<char*>(buffer), *n);
    }
    EXPECT_TRUE(got == data);
    EXPECT_EQ(read_body(*response, buffer).value(), 0u);
}

// A timeout is ERROR_WINHTTP_TIMEOUT on Windows; Wine passes on the socket's WSAETIMEDOUT.
bool IsTimeout(const std::string& error, std::string_view step) {
    // The whole text must match, step included, so a timeout reported by a different call does not
    // pass.
    return error == Format("{} failed: os error 12002", step) || error == Format("{} failed: os error 10060", step);
}

TEST_F(HttpLive, TimeoutCoversTheHeadersAndTheBody) {
    // The stand-in would close the connection after a minute (error 12152); the
    // request's own timeout ends the wait first.
    standin().add_rule(R"({"path": "/slow", "fault": "stall", "seconds": 60})");
    standin().put_file("http/slow.bin", test::Pattern(100'000));
    // Lets 1,000 of the 100,000 bytes through before stalling, so send_request succeeds and the
    // timeout falls in the body read.
    standin().add_rule(R"({"path": "/downloads/http/slow.bin", "fault": "stall", "seconds": 60, "after_bytes": 1000})");
    HttpSession session = Session();
    auto slow = send_request(session, "GET", standin().base() + "/slow", "", "", 1000, true);
    ASSERT_FALSE(slow);
    EXPECT_TRUE(IsTimeout(slow.error(), "WinHttpReceiveResponse")) << slow.error();

    auto body = send_request(session, "GET", standin().cdn_url("http/slow.bin"), "", "", 1000, true);
    ASSERT_TRUE(body) << body.error();
    auto text = ReadAllBody(*body);
    ASSERT_FALSE(text);
    EXPECT_TRUE(IsTimeout(text.error(), "WinHttpReadData")) << text.error();

    // A failed request leaves the session usable.
    auto next = send_request(session, "GET", standin().base() + "/nm3/help_articles", "", "", 5000, true);
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next->status(), 200);
}

TEST_F(HttpLive, DroppedConnectionEndsTheBodyEarly) {
    std::string data = test::Pattern(300'000);
    standin().put_file("http/dropped.bin", data);
    // The cut comes 1,000 bytes into a body of 300,000, after the headers, so the response itself
    // must succeed. A body returned without an error is therefore no proof that it is complete.
    standin().add_rule(R"({"path": "/downloads/http/dropped.bin", "fault": "drop_after", "bytes": 1000})");
    HttpSession session = Session();
    auto response = send_request(session, "GET", standin().cdn_url("http/dropped.bin"), "", "", 5000, true);
    ASSERT_TRUE(response) << response.error();
    auto body = ReadAllBody(*response);
    // Either a read error or a short body: never the whole file.
    if (body) {
        EXPECT_LT(body->size(), data.size());
    }
}

TEST_F(HttpLive, TransportFormatsPairsAndReadsTheWholeBodyAsText) {
    // The lone byte E9 is not valid UTF-8 and comes back as U+FFFD (EF BF BD); C3 A9 is valid and
    // passes unchanged.
    standin().put_file("http/latin1.txt", "caf\xE9 \xC3\xA9");
    auto transport = OpenHttpTransport();
    ASSERT_TRUE(transport) << transport.error();
    // 4294967295 is the largest 32-bit timeout and must neither be refused nor expire at once. The
    // User-Agent is given as a pair like the other header and must reach the server with this
    // value.
    auto reply = (*transport)->request("GET", standin().cdn_url("http/latin1.txt"),
                                       {{"User-Agent", "NimbraStats/1"}, {"X-Oem", "vanta"}}, "", 4294967295u, false);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "caf\xEF\xBF\xBD \xC3\xA9");
    auto seen = requests("/downloads/http/latin1.txt");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(test::Standin::header(seen[0], "User-Agent"), "NimbraStats/1");
    EXPECT_EQ(test::Standin::header(seen[0], "X-Oem"), "vanta");

    // A failed send gives the same text through the transport as from send_request.
    auto refused = (*transport)->request("POST", "http://127.0.0.1:1/x", {}, "a", 2000, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "WinHttpSendRequest failed: os error 12029");
}

}  // namespace
}  // namespace nmb::win
