/*
 * Checks MD5 and SHA-256 over whole files (file_digest, file_matches), as a running Digest fed in
 * pieces, and through OverlappedDigest. Known values anchor file_digest first. The running digest
 * is then compared with file_digest over the same bytes, and the overlapped one with the running
 * one, so an early failure casts doubt on the later results. Handles close at the end of their
 * scope, before a file of the same name is written again.
 */
#include "win/hash/digest.hpp"

#include <gtest/gtest.h>

#include "../support/files.hpp"

namespace nmb::win {
namespace {

class DigestTest : public test::TempFolderTest {
protected:
    // Shares the file for reading alone, so while the handle lives an open for writing is refused;
    // it must close before the same path is rewritten. The access parameter lets a test ask for a
    // handle that cannot be read.
    UniqueFile OpenForReading(const std::string& path, DWORD access = GENERIC_READ) {
        return UniqueFile(::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    }
};

TEST_F(DigestTest, KnownDigestsOfWholeFiles) {
    struct Case {
        std::string data;
        const char* md5;
        const char* sha256;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Exactly two buffers, and one buffer plus a byte.
        {test::Pattern(2 << 20), "710aed6859964e3a1678bf153dd2c607",
         "15d80ba308304e391a817479e20a3922787105dfdff12e2251e83d80f8c32195"},
        {test::Pattern((1 << 20) + 1), "b68260e9a33f6d74165da80734481246",
         "0d09f3eabb5c78e5d435c41e3b3755f1c4d038657f739d0be0083c24e71235df"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        std::string path = Path("f.bin");
        test::WriteWholeFile(path, c.data);
        for (auto [kind, want] : {std::pair{DigestKind::Md5, c.md5}, std::pair{DigestKind::Sha256, c.sha256}}) {
            // A fresh handle for each kind: hashing leaves the position at the end, and a second
            // digest from the same handle would cover no bytes.
            UniqueFile file = OpenForReading(path);
            ASSERT_TRUE(file);
            auto digest = file_digest(kind, file.get());
            ASSERT_TRUE(digest) << digest.error();
            EXPECT_EQ(*digest, want);
            // The handle stays open, positioned at the end.
            LARGE_INTEGER zero{}, at{};
            // Moving by zero from FILE_CURRENT changes nothing and returns the offset, such as
            // 1,048,577 for one buffer plus a byte.
            ASSERT_TRUE(::SetFilePointerEx(file.get(), zero, &at, FILE_CURRENT));
            EXPECT_EQ(static_cast<std::size_t>(at.QuadPart), c.data.size());

            auto match = file_matches(path, kind, want);
            ASSERT_TRUE(match) << match.error();
            EXPECT_TRUE(*match);
        }
    }
}

TEST_F(DigestTest, HashesFromTheCurrentPosition) {
    std::string path = Path("abc.txt");
    test::WriteWholeFile(path, "abc");
    UniqueFile file = OpenForReading(path);
    LARGE_INTEGER one{};
    one.QuadPart = 1;
    ASSERT_TRUE(::SetFilePointerEx(file.get(), one, nullptr, FILE_BEGIN));
    EXPECT_EQ(file_digest(DigestKind::Sha256, file.get()).value(),
              "1e0bbd6c686ba050b8eb03ffeedc64fdc9d80947fce821abbe5d6dc8d252c5ac");  // of "bc"
}

// The comparison is by exact text: upper-case hex, a digest one digit short (31 of 32) and a
// digest of the other kind all give a plain false, and value() requires that none of them is an
// error.
TEST_F(DigestTest, MatchingIsExact) {
    std::string path = Path("abc.txt");
    test::WriteWholeFile(path, "abc");
    EXPECT_FALSE(file_matches(path, DigestKind::Md5, "900150983CD24FB0D6963F7D28E17F72").value());
    EXPECT_FALSE(file_matches(path, DigestKind::Md5, "900150983cd24fb0d6963f7d28e17f7").value());
    EXPECT_FALSE(file_matches(path, DigestKind::Md5, "").value());
    // The SHA-256 of the file is not its MD5.
    EXPECT_FALSE(file_matches(path, DigestKind::Sha256, "900150983cd24fb0d6963f7d28e17f72").value());
}

TEST_F(DigestTest, MatchingReadsFilesOthersHaveOpenForWriting) {
    std::string path = Path("busy.bin");
    test::WriteWholeFile(path, "abc");
    // Holds write access during the match. An open for reading whose share mode left out
    // FILE_SHARE_WRITE would fail with a sharing violation, however much the writer shares.
    UniqueFile writer(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_TRUE(file_matches(path, DigestKind::Md5, "900150983cd24fb0d6963f7d28e17f72").value());
}

TEST_F(DigestTest, RunningDigestFedInPiecesEqualsTheFileDigest) {
    // The digest a download keeps while it writes: whatever the pieces, and
    // with the digest so far read in between, it ends where the file's does.
    const std::string data = test::Pattern((1 << 20) + 70'000, 2);
    std::string path = Path("whole.bin");
    test::WriteWholeFile(path, data);
    // Of the 1,118,576 bytes, seventeen pieces of 65,536 take 1,114,112 and leave 4,464 for the
    // last feed; the odd pieces take 1,114,115 and leave 4,461.
    struct Case {
        const char* name;
        std::vector<std::size_t> pieces;  // sizes; what is left goes last
    } cases[] = {
        {"one piece", {}},
        {"64 KiB pieces", std::vector<std::size_t>(17, 65'536)},
        {"odd and empty pieces", {1, 0, 65'535, 0, 3, 1 << 20}},
    };
    for (DigestKind kind : {DigestKind::Md5, DigestKind::Sha256}) {
        UniqueFile file = OpenForReading(path);
        const std::string want = file_digest(kind, file.get()).value();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            auto digest = Digest::Start(kind);
            ASSERT_TRUE(digest) << digest.error();
            std::size_t at = 0;
            // Feeds the next n bytes, then checks the running value against a file holding just
            // the prefix fed so far. A failed ASSERT in here leaves the lambda, not the test.
            auto feed = [&](std::size_t n) {
                auto bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()) + at, n);
                ASSERT_TRUE(digest->update(bytes));
                at += n;
                // The digest so far, without ending the object.
                test::WriteWholeFile(Path("prefix.bin"), data.substr(0, at));
                // Closes when the lambda returns, which lets the next call rewrite prefix.bin.
                UniqueFile prefix = OpenForReading(Path("prefix.bin"));
                EXPECT_EQ(digest->current().value(), file_digest(kind, prefix.get()).value()) << at;
            };
            for (std::size_t n : c.pieces) feed(std::min(n, data.size() - at));
            feed(data.size() - at);
            EXPECT_EQ(digest->current().value(), want);
        }
    }
}

TEST_F(DigestTest, RunningDigestTakesTheRestOfAFileThenMorePieces) {
    // A resumed download: the part on disk from the handle, then what arrives.
    std::string path = Path("part.bin");
    test::WriteWholeFile(path, "ab");
    UniqueFile file = OpenForReading(path);
    auto digest = Digest::Start(DigestKind::Md5);
    ASSERT_TRUE(digest);
    // Reads from the handle's position, here 0, to the end of the file and adds to the same state
    // that update feeds.
    ASSERT_TRUE(digest->update_from(file.get()));
    EXPECT_EQ(digest->current().value(), "187ef4436122d1cc2f40dc2b92f0eba0");  // of "ab"
    const std::uint8_t c = 'c';
    ASSERT_TRUE(digest->update(std::span<const std::uint8_t>(&c, 1)));
    EXPECT_EQ(digest->current().value(), "900150983cd24fb0d6963f7d28e17f72");  // of "abc"
    EXPECT_EQ(digest->finish().value(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(DigestTest, OpenAndReadErrorsAreSystemTexts) {
    // The open fails with error 2 (file not found) before there is anything to compare. Checking
    // the ending alone leaves the system's wording free.
    auto missing = file_matches(Path("missing.bin"), DigestKind::Md5, "");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();

    std::string path = Path("write-only.bin");
    test::WriteWholeFile(path, "abc");
    // With FILE_WRITE_DATA and no read access the open succeeds and the read is refused with error
    // 5 (access denied), so this covers read errors apart from open errors.
    UniqueFile file = OpenForReading(path, FILE_WRITE_DATA);
    ASSERT_TRUE(file);
    auto digest = file_digest(DigestKind::Sha256, file.get());
    ASSERT_FALSE(digest);
    EXPECT_TRUE(digest.error().ends_with("(os error 5)")) << digest.error();
}

}  // namespace
}  // namespace nmb::win

namespace nmb::win {
namespace {

// The overlapped digest against the plain one over the same bytes, fed in pieces
// that fall inside, exactly on and across its buffer edges, with the running
// value asked for in between (after which feeding goes on).
TEST(OverlappedDigest, GivesThePlainDigestOfEverythingFedSoFar) {
    // Enough to go through the whole set of buffers three times and end in a part-filled one.
    const std::string data = test::Pattern(3 * OverlappedDigest::kBuffers * OverlappedDigest::kBufferBytes + 12345);
    const std::size_t buffer = OverlappedDigest::kBufferBytes;
    // The first three pieces add up to exactly one buffer, the fourth fills one more, and the
    // fifth crosses three edges and stops 7 bytes past the last. kBufferBytes must be at least
    // 65537, or the unsigned subtraction wraps.
    const std::vector<std::size_t> pieces = {1, 65536, buffer - 65537, buffer, 3 * buffer + 7, 65536, 0, 100000};
    for (DigestKind kind : {DigestKind::Md5, DigestKind::Sha256}) {
        auto plain = Digest::Start(kind);
        auto started = Digest::Start(kind);
        ASSERT_TRUE(plain && started);
        auto overlapped = OverlappedDigest::Start(std::move(*started));
        EXPECT_TRUE(overlapped->threaded());
        std::size_t at = 0;
        for (std::size_t i = 0; at < data.size(); ++i) {
            const std::size_t n = std::min(pieces[i % pieces.size()], data.size() - at);
            const std::span<const std::uint8_t> piece(reinterpret_cast<const std::uint8_t*>(data.data()) + at, n);
            ASSERT_TRUE(plain->update(piece));
            ASSERT_TRUE(overlapped->update(piece));
            at += n;
            // Asks after the third piece, the sixth and so on, and at the end; the first time, at
            // i = 2, falls exactly on a buffer edge.
            if (i % 3 == 2 || at == data.size()) {
                auto want = plain->current();
                auto got = overlapped->current();
                ASSERT_TRUE(want && got);
                ASSERT_EQ(*got, *want) << "after " << at << " bytes";
            }
        }
    }
    // Nothing fed: the digest of the empty input; released while idle.
    auto empty = Digest::Start(DigestKind::Md5);
    ASSERT_TRUE(empty);
    EXPECT_EQ(OverlappedDigest::Start(std::move(*empty))->current(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
}  // namespace nmb::win
