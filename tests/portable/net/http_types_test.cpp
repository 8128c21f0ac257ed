/*
 * Checks the helpers around HTTP requests that need no network: splitting URLs, writing and
 * reading headers, limiting timeouts, collecting a body and writing digests as hex. The body tests
 * replace the connection with ScriptedBody, which serves bytes from memory, can shorten or fail a
 * read, and notes the buffer size of each call. ReadAllBody and ReadBodyAtMost are then judged by
 * the bytes they return and by the sizes they asked for. Bytes supplies the data, the same for the
 * same length.
 */
#include "net/http_types.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "net/digest_types.hpp"

namespace nmb {
namespace {

struct UrlCase {
    const char* url;
    bool secure;
    const char* host;
    std::uint16_t port;
    const char* path;
};

// A missing port becomes 443 or 80 by scheme, and a missing path becomes "/". The port is read as
// a number from 0 to 65535 with an optional plus sign, so ":+443" gives 443. User names and IPv6
// brackets stay in the host.
TEST(SplitUrl, SplitsSchemeHostPortAndPath) {
    const UrlCase cases[] = {
        {"https://cdn.example.com", true, "cdn.example.com", 443, "/"},
        {"http://cdn.example.com", false, "cdn.example.com", 80, "/"},
        {"http://127.0.0.1:8080/emu_host/get_cdn_host?x=1&y=/z", false, "127.0.0.1", 8080, "/emu_host/get_cdn_host?x=1&y=/z"},
        {"https://h:+443/a", true, "h", 443, "/a"},
        {"https://h:0/", true, "h", 0, "/"},
        {"https://h:65535/", true, "h", 65535, "/"},
        {"http://[::1]:8080/p", false, "[::1]", 8080, "/p"},
        {"http://user@h/x:y", false, "user@h", 80, "/x:y"},
        // Everything up to the first "/" is the authority, query marks included.
        {"http://h?q=1", false, "h?q=1", 80, "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parts = SplitUrl(c.url);
        ASSERT_TRUE(parts) << parts.error();
        // The extra parentheses keep the macro from taking the commas inside the braces as
        // separators between its arguments.
        EXPECT_EQ(*parts, (UrlParts{c.secure, c.host, c.port, c.path}));
    }
}

// The scheme must be in lower case. The error quotes the port just as written, so an empty port
// leaves the message ending in a blank, and " 80" gives two blanks in a row.
TEST(SplitUrl, RejectsWithTheUrlInTheText) {
    const std::pair<const char*, const char*> cases[] = {
        {"ftp://h/x", "ftp://h/x: not an http(s) URL"},
        {"HTTPS://h/x", "HTTPS://h/x: not an http(s) URL"},
        {"", ": not an http(s) URL"},
        {"https:/h", "https:/h: not an http(s) URL"},
        {"https://h:/x", "https://h:/x: bad port "},
        {"https://h:70000/x", "https://h:70000/x: bad port 70000"},
        {"https://h:+/x", "https://h:+/x: bad port +"},
        {"https://h:-1/x", "https://h:-1/x: bad port -1"},
        {"https://h: 80/x", "https://h: 80/x: bad port  80"},
        {"https://h:99999999999999999999/x", "https://h:99999999999999999999/x: bad port 99999999999999999999"},
        // Without a port the last colon of an IPv6 literal splits it.
        {"http://[::1]/x", "http://[::1]/x: bad port 1]"},
        {"https://:443/x", "https://:443/x: no host"},
        {"https:///x", "https:///x: no host"},
        {"http://", "http://: no host"},
        // The port is judged before the host.
        {"https://:x/", "https://:x/: bad port x"},
    };
    for (const auto& [url, text] : cases) {
        auto parts = SplitUrl(url);
        ASSERT_FALSE(parts) << url;
        EXPECT_EQ(parts.error(), text);
    }
}

// Each line ends in CR LF, the last one too, so texts can be joined without adding a separator. An
// empty value keeps its colon and blank.
TEST(HeaderText, OneLinePerPair) {
    EXPECT_EQ(HeaderText({}), "");
    EXPECT_EQ(HeaderText({{"Content-Type", "text/plain"}, {"X-A", ""}}), "Content-Type: text/plain\r\nX-A: \r\n");
    EXPECT_EQ(RangeHeaderText(0), "Range: bytes=0-\r\n");
    EXPECT_EQ(RangeHeaderText(18446744073709551615ull), "Range: bytes=18446744073709551615-\r\n");
}

TEST(ClampTimeout, KeepsTheSignedRange) {
    EXPECT_EQ(ClampTimeout(5000), 5000u);
    EXPECT_EQ(ClampTimeout(2147483647u), 2147483647u);
    // Read as a signed 32-bit number, 4294967295 would be -1; it is lowered to 2147483647, the
    // largest value that stays positive.
    EXPECT_EQ(ClampTimeout(4294967295u), 2147483647u);
}

// The status picks the header: 200 takes Content-Length, 206 the part of Content-Range after the
// slash, and the other statuses tried give no total. The number must fit 64 bits, so
// 18446744073709551615 is read and one more is unknown. With "0-9/10/11" the total is unknown too,
// as "10/11" is no number.
TEST(RangeTotal, ReadsTheSizeFromTheRightHeader) {
    using O = std::optional<std::string>;
    using T = std::optional<std::uint64_t>;
    struct Case {
        std::uint16_t status;
        O length, range;
        T total;
    } cases[] = {
        {200, "1234", std::nullopt, 1234},
        {200, " \t1234 \r\n", std::nullopt, 1234},
        {200, "18446744073709551615", std::nullopt, 18446744073709551615ull},
        {200, "18446744073709551616", std::nullopt, std::nullopt},
        {200, "12a", std::nullopt, std::nullopt},
        {200, "-1", std::nullopt, std::nullopt},
        {200, std::nullopt, "bytes 0-1/5", std::nullopt},  // a 200 reads only Content-Length
        {206, "7", "bytes 100-199/1000", 1000},
        {206, std::nullopt, " bytes 5-9/ 10 ", 10},
        {206, std::nullopt, "bytes */1000", 1000},  // the range part is not examined
        {206, std::nullopt, "bytes 0-9/*", std::nullopt},
        {206, std::nullopt, "bytes 0-9", std::nullopt},
        {206, std::nullopt, "Bytes 0-9/10", std::nullopt},
        {206, std::nullopt, "bytes=0-9/10", std::nullopt},
        {206, std::nullopt, "bytes 0-9/10/11", std::nullopt},
        // A byte that is no character stays after trimming, so the total is unknown.
        {200, "12 \x80", std::nullopt, std::nullopt},
        {200, "\x80 12", std::nullopt, std::nullopt},
        {206, std::nullopt, "bytes 0-9/12 \x80", std::nullopt},
        {206, std::nullopt, "bytes 0-9/12\xC2\xA0", 12},  // a no-break space is white space
        {206, "10", std::nullopt, std::nullopt},  // a 206 reads only Content-Range
        {416, "10", "bytes */10", std::nullopt},
        {500, "10", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length.value_or("-") + " | " + c.range.value_or("-"));
        EXPECT_EQ(RangeTotal(c.status, c.length, c.range), c.total);
    }
}

// Hands out a scripted list of read results and records the sizes asked for.
class ScriptedBody : public BodyReader {
public:
    // Without max_piece a read is limited just by the buffer and the data left; with it, reads
    // come back short as they may from a network.
    explicit ScriptedBody(std::string data, std::size_t max_piece = SIZE_MAX) : data_(std::move(data)), max_piece_(max_piece) {}

    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
        // Noted before the failure check, so a call that fails is listed as well.
        asked.push_back(buffer.size());
        // The position is tested at the start of a call, so a read may run past fail_at and the
        // next one fails. With fail_at 0 the very first read fails.
        if (fail_at && pos_ >= *fail_at) return std::unexpected(std::string("WinHttpReadData failed: os error 12030"));
        // Once all data is handed out the middle term is 0, and the returned 0 tells the caller
        // that the body has ended. pos_ never passes the size, so the subtraction cannot wrap.
        std::size_t n = std::min({buffer.size(), data_.size() - pos_, max_piece_});
        std::copy_n(data_.data() + pos_, n, buffer.data());
        pos_ += n;
        return n;
    }

    std::vector<std::size_t> asked;
    std::optional<std::size_t> fail_at;

private:
    std::string data_;
    std::size_t pos_ = 0;
    std::size_t max_piece_;
};

// A byte depends on its index alone: index 0 gives 13, index 1 gives 7932 & 0xFF = 252. A shorter
// result is therefore a prefix of a longer one, and bytes moved by one place show up as a
// difference.
std::string Bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
    return s;
}

// The reads of 8192 and 16384 fill their buffers, so the step doubles twice. The third asks for
// 32768 and gets the last 100 bytes; the step stays, and a fourth call of that size gets 0 and
// ends the loop.
TEST(ReadAllBody, DoublesTheStepWhileStepsFillUp) {
    std::string data = Bytes(8192 + 16384 + 100);
    ScriptedBody body(data);
    auto all = ReadAllBody(body);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, data);
    EXPECT_EQ(body.asked, (std::vector<std::size_t>{8192, 16384, 32768, 32768}));
}

TEST(ReadAllBody, KeepsTheStepAfterAShortRead) {
    ScriptedBody body(Bytes(20000), 5000);
    auto all = ReadAllBody(body);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 20000u);
    // Four reads of 5000 bytes and the closing one that returns 0. None fills the 8192 asked for,
    // so the step never grows.
    EXPECT_EQ(body.asked, std::vector<std::size_t>(5, 8192));
}

TEST(ReadAllBody, EmptyBodyAndReadErrors) {
    ScriptedBody empty("");
    EXPECT_EQ(ReadAllBody(empty).value(), "");
    ScriptedBody failing(Bytes(10000));
    // The first read delivers exactly 8192 bytes and the second fails. The caller gets the
    // reader's error unchanged, not the part already read.
    failing.fail_at = 8192;
    auto all = ReadAllBody(failing);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "WinHttpReadData failed: os error 12030");
}

TEST(ReadBodyAtMost, StopsAtTheLimit) {
    const std::size_t limit = 65537;
    // An empty body, one byte below the limit, exactly at it, and far above it. Pieces of 3000
    // bytes make the limit fall inside a piece.
    for (std::size_t size : {std::size_t{0}, std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
        SCOPED_TRACE(size);
        ScriptedBody body(Bytes(size), 3000);
        auto got = ReadBodyAtMost(body, limit);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, Bytes(size).substr(0, limit));
        for (std::size_t asked : body.asked) EXPECT_LE(asked, limit);
    }
    ScriptedBody failing(Bytes(100));
    failing.fail_at = 0;
    EXPECT_FALSE(ReadBodyAtMost(failing, 10));
}

// Each byte gives two digits, so 0x00 and 0x0f keep their leading zeros. DigestLength counts
// bytes, which makes the hex text twice as long: 32 digits for MD5, 64 for SHA256.
TEST(HexDigest, LowercaseMostSignificantNibbleFirst) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(HexDigest(bytes), "000fa5ff");
    EXPECT_EQ(HexDigest({}), "");
    EXPECT_EQ(DigestAlgorithmName(DigestKind::Md5), "MD5");
    EXPECT_EQ(DigestAlgorithmName(DigestKind::Sha256), "SHA256");
    EXPECT_EQ(DigestLength(DigestKind::Md5), 16u);
    EXPECT_EQ(DigestLength(DigestKind::Sha256), 32u);
}

// Just the number between "bytes " and the dash counts; the end and the total are not compared
// with it, as the row with a start far above its end shows. No dash, no digits before it, or a
// number above 64 bits gives no start.
TEST(RangeStart, ReadsTheFirstByteOfAPartialAnswer) {
    const std::pair<std::optional<std::string>, std::optional<std::uint64_t>> cases[] = {
        {"bytes 0-99/100", 0},
        {" bytes 4096-8191/10000 ", 4096},
        {"bytes 18446744073709551615-0/1", 18446744073709551615ull},
        {"bytes */100", std::nullopt},
        {"bytes 12/100", std::nullopt},
        {"bytes -5/100", std::nullopt},
        {"items 0-1/2", std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [header, start] : cases) EXPECT_EQ(RangeStart(header), start) << header.value_or("(none)");
}

}  // namespace
}  // namespace nmb
