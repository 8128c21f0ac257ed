/*
 * Runs download() and get_range() against live servers and checks the delivered file as well as
 * the exact requests that led to it. In the LiveDownload tests Serve puts data on the Standin
 * server and fills in the job, rules make the server misbehave, Run does the job, and the recorded
 * ranges, waits and progress are compared. Rules and files left by an earlier run have to be in
 * place before Run. Waits are recorded instead of slept unless a test asks for real ones. Tests
 * that need links, nginx, an untrusted certificate or a kill from outside read environment
 * variables and skip when these are not set.
 */
#include "win/download/download.hpp"

#include <gtest/gtest.h>

#include "../support/standin.hpp"
#include "base/path.hpp"
#include "net/secure_failure.hpp"
#include "win/hash/digest.hpp"

namespace nmb::win {
namespace {

using test::Standin;

// The digest of bytes, through a scratch file and the CNG digest.
std::string DigestOf(const std::string& scratch, std::string_view data, DigestKind kind) {
    test::WriteWholeFile(scratch, data);
    UniqueFile file(::CreateFileW(Wide(scratch).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    auto digest = file_digest(kind, file.get());
    // The handle was opened without FILE_SHARE_DELETE, so the scratch file could not be deleted
    // while it is open.
    file.reset();
    ::DeleteFileW(Wide(scratch).c_str());
    // A digest that could not be taken becomes an empty string instead of stopping the test here.
    return digest.value_or("");
}

// Each test gets a session of its own and empty records of waits and progress, as GoogleTest
// builds a new fixture object for every test.
class LiveDownload : public test::StandinTest {
protected:
    void SetUp() override {
        test::StandinTest::SetUp();
        // A skip in the base class returns only from the base's SetUp, so without this check the
        // session would still be opened.
        if (IsSkipped()) return;
        auto opened = open_session("NimbraMicroInstaller");
        ASSERT_TRUE(opened) << opened.error();
        session_.emplace(std::move(*opened));
    }

    // Serves `data` as dl/<name> and describes the job that fetches it.
    DownloadJob Serve(const std::string& name, const std::string& data, bool with_length = true,
                      DigestKind kind = DigestKind::Sha256) {
        // The destination lies in the folder "data" under the test's own folder. Serve does not
        // create that folder, so a test that lays down a file there first has to make it.
        standin().put_file("dl/" + name, data);
        DownloadJob job;
        job.url = standin().cdn_url("dl/" + name);
        job.destination = Path("data\\" + name);
        // Without a length, download has to learn the size from the server's answers.
        if (with_length) job.expected.length = data.size();
        job.expected.kind = kind;
        // Taken from the data itself, not from the server, so a damaged transfer cannot agree with
        // it. Tests that want a mismatch overwrite it afterwards.
        job.expected.digest = DigestOf(Path("scratch"), data, kind);
        return job;
    }

    // The path as the server records it: what cdn_url makes of "dl/x" is requested as
    // /downloads/dl/x. Rules and requests() are matched with this form.
    std::string ServedPath(const std::string& name) const { return "/downloads/dl/" + name; }

    std::expected<void, DownloadError> Run(const DownloadJob& job, bool real_waits = false) {
        // Left empty for real waits, in which case download waits by itself. Otherwise the seconds
        // are noted and no time passes, so twenty failed attempts take moments instead of minutes.
        Sleeper sleeper;
        if (!real_waits) sleeper = [this](std::uint32_t s) { sleeps.push_back(s); };
        return download(*session_, job, [this](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); },
                        folders, sleeper);
    }

    // Delivery means two things: the bytes are at the destination and no temporary file is left
    // beside it.
    void ExpectDelivered(const DownloadJob& job, const std::string& data) {
        auto got = test::ReadWholeFile(job.destination);
        ASSERT_TRUE(got) << job.destination;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents, up to
        // megabytes, on a failure.
        EXPECT_TRUE(*got == data) << "destination holds " << got->size() << " bytes, want " << data.size();
        EXPECT_FALSE(test::Exists(TemporaryPath(job.destination)));
    }

    // Looks at the destination only. Whether the temporary file stays depends on the kind of
    // failure, so the tests check that themselves.
    void ExpectNothingDelivered(const DownloadJob& job) {
        EXPECT_FALSE(test::Exists(job.destination));
    }

    std::optional<HttpSession> session_;
    // Filled by download; one job leaves one entry, even when nothing had to be fetched.
    FolderHandles folders;
    // The seconds of each wait asked for, in order.
    std::vector<std::uint32_t> sleeps;
    // Pairs of bytes done and total; the total is 0 as long as it is not known.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

TEST_F(LiveDownload, RangeAnswersCarryTheTotal) {
    standin().put_file("dl/range.bin", test::Pattern(5000));
    std::string url = standin().cdn_url("dl/range.bin");
    // The file has 5000 bytes, so offset 4999 leaves one byte and offset 5000 lies just past the
    // end, which is answered with 416. From offset 100 there are 4900 bytes left, but a server
    // that ignores the range sends all 5000 with status 200.
    struct Case {
        std::uint64_t offset;
        const char* rule;
        std::uint16_t status;
        std::optional<std::uint64_t> total;
        std::size_t body;
    } cases[] = {
        {0, nullptr, 206, 5000, 5000},
        {4999, nullptr, 206, 5000, 1},
        {5000, nullptr, 416, std::nullopt, 0},
        {100, R"({"fault": "ignore_range"})", 200, 5000, 5000},
        {100, R"({"fault": "total", "total": "*"})", 206, std::nullopt, 4900},
        {100, R"({"fault": "respond", "status": 503})", 503, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule ? c.rule : "plain");
        // Drops the rule of the case before, which would otherwise still apply. The record of
        // requests survives it, as the count after the loop relies on.
        standin().reset();
        if (c.rule) standin().add_rule(c.rule);
        auto answer = get_range(*session_, url, c.offset);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->total, c.total);
        if (c.status == 200 || c.status == 206) {
            EXPECT_EQ(ReadAllBody(answer->response).value().size(), c.body);
        }
    }
    auto seen = requests("/downloads/dl/range.bin");
    // One request a case: get_range does not try again by itself, not even after the 503.
    ASSERT_EQ(seen.size(), std::size(cases));
    EXPECT_EQ(Standin::header(seen[0], "Range"), "bytes=0-");  // sent for offset 0 too
    EXPECT_EQ(Standin::header(seen[1], "Range"), "bytes=4999-");
    // Refused as an error value, unlike the 416 and 503 above, which are answers with a status.
    EXPECT_EQ(get_range(*session_, "ftp://x/y", 0).error(), "ftp://x/y: not an http(s) URL");
}

TEST_F(LiveDownload, FreshDownloadIsVerifiedAndMovedIntoPlace) {
    std::string data = test::Pattern(1'500'000);
    DownloadJob job = Serve("fresh.bin", data);
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    auto seen = requests(ServedPath("fresh.bin"));
    // A single request for the whole file; seen[0] below is that request.
    EXPECT_EQ(Standin::ranges(seen), (std::vector<std::string>{"bytes=0-"}));
    EXPECT_EQ(Standin::header(seen[0], "User-Agent"), "NimbraMicroInstaller");
    EXPECT_EQ(folders.size(), 1u);
    EXPECT_TRUE(sleeps.empty());
    ASSERT_FALSE(progress.empty());
    // The first report comes with nothing done yet and already has the total, which the job's
    // expected length gives.
    EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, data.size()}));
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{data.size(), data.size()}));
}

// With one CPU the digest is taken in line, with several on a thread of its own:
// either way a fresh and a resumed download are checked and a wrong digest is not
// taken.
TEST_F(LiveDownload, DigestHoldsOnOneCpuAndOnSeveral) {
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
    // Adding 1 to the complement gives the two's complement negative, which shares only the lowest
    // set bit with the mask: 1100 in binary gives 0100.
    const DWORD_PTR one = process & (~process + 1);  // the lowest CPU it may run on
    const std::string data = test::Pattern(1'200'000, 12);
    // Puts the mask back when the test leaves, also through a failed ASSERT; otherwise the tests
    // that follow in this process would stay on one CPU.
    struct Restore {
        DWORD_PTR mask;
        ~Restore() { ::SetProcessAffinityMask(::GetCurrentProcess(), mask); }
    } restore{process};
    std::vector<DWORD_PTR> masks{one};
    if (process != one) masks.push_back(process);  // none to add when the run has one CPU already
    for (DWORD_PTR mask : masks) {
        SCOPED_TRACE(Format("affinity mask {:#x}", static_cast<std::uint64_t>(mask)));
        ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), mask));
        struct Case {
            const char* name;
            std::size_t left_before;  // bytes a previous run left in the .tmp
            bool right_digest;
        } cases[] = {{"fresh", 0, true}, {"resumed", 700'001, true}, {"wrong", 0, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A name for each mask and case, such as cpus-one-fresh.bin. With a shared name the
            // second round would find the file of the first at the destination and fetch nothing.
            DownloadJob job = Serve(Format("cpus-{}-{}.bin", mask == one ? "one" : "all", c.name), data);
            // As long as a SHA-256 digest in hexadecimal, so it is the comparison that fails and
            // not the form.
            if (!c.right_digest) job.expected.digest = std::string(64, 'a');
            ::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr);
            // The 700,001 bytes are a true beginning of the data, so the digest has to cover them
            // as well as the 499,999 bytes fetched after them.
            if (c.left_before) test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, c.left_before));
            auto result = Run(job);
            if (c.right_digest) {
                ASSERT_TRUE(result) << result.error().text;
                ExpectDelivered(job, data);
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().kind, DownloadErrorKind::Mismatch);
                ExpectNothingDelivered(job);
            }
        }
    }
}

TEST_F(LiveDownload, InterruptedTransferResumesWithoutFetchingBytesTwice) {
    std::string data = test::Pattern(1'000'000, 3);
    DownloadJob job = Serve("cut.bin", data);
    // Each count is sent before the connection drops, so the offsets add up: 100,000, then
    // 350,000, then 350,001, and the last cut adds nothing. The fifth request runs to the end.
    const std::uint64_t cuts[] = {100'000, 250'000, 1, 0};
    for (std::uint64_t bytes : cuts) {
        // Each rule is used up by one request, in the order added. The doubled braces are how
        // Format writes a single one.
        standin().add_rule(Format(R"({{"path": "{}", "fault": "drop_after", "bytes": {}, "times": 1}})",
                                  ServedPath("cut.bin"), bytes));
    }
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    auto seen = requests(ServedPath("cut.bin"));
    EXPECT_EQ(Standin::ranges(seen), (std::vector<std::string>{"bytes=0-", "bytes=100000-", "bytes=350000-",
                                                               "bytes=350001-", "bytes=350001-"}));
    // Also the request from byte 0 is answered with 206, since it carries a Range header too.
    for (const auto& entry : seen) EXPECT_EQ(entry["status"].num(), 206);
    // Three attempts moved the offset (1 s each); the empty one did not (2 s).
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{1, 1, 1, 2}));
}

TEST_F(LiveDownload, TemporaryFileOfAnEarlierRunIsResumed) {
    std::string data = test::Pattern(800'000, 4);
    DownloadJob job = Serve("resume.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    // Laid down before Run, as if an earlier run had been stopped after 300,000 bytes.
    test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, 300'000));
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    EXPECT_EQ(Standin::ranges(requests(ServedPath("resume.bin"))), (std::vector<std::string>{"bytes=300000-"}));
    ASSERT_FALSE(progress.empty());
    // Progress starts at the resumed size, so whoever shows it does not fall back to 0.
    EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{300'000, 800'000}));
}

TEST_F(LiveDownload, ServerIgnoringTheRangeRewritesTheFileFromTheStart) {
    std::string data = test::Pattern(600'000, 5);
    DownloadJob job = Serve("ignore.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, 200'000));
    // The answer is a 200 that begins at byte 0. Added after the 200,000 bytes already there it
    // would make a file of 800,000 bytes, so the writing has to go back to the start.
    standin().add_rule(R"({"fault": "ignore_range"})");
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    // That single answer is used for the whole file; no second request is made to get the
    // beginning.
    auto seen = requests(ServedPath("ignore.bin"));
    EXPECT_EQ(Standin::ranges(seen), (std::vector<std::string>{"bytes=200000-"}));
    EXPECT_EQ(seen[0]["status"].num(), 200);
}

TEST_F(LiveDownload, RangeNotSatisfiableStartsAgainFromZero) {
    std::string data = test::Pattern(400'000, 6);
    DownloadJob job = Serve("416.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, 1000));
    // Refuses the resume at byte 1000 once. The partial file is then given up and the next request
    // asks from 0.
    standin().add_rule(R"({"fault": "status_416", "times": 1})");
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    EXPECT_EQ(Standin::ranges(requests(ServedPath("416.bin"))),
              (std::vector<std::string>{"bytes=1000-", "bytes=0-"}));
    // The refused attempt brought no bytes, so the wait after it is the 2 s of an attempt without
    // progress.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2}));
}

TEST_F(LiveDownload, OneByteTooManyIsNeverWrittenAndEndsInMismatch) {
    std::string data = test::Pattern(300'000, 7);
    DownloadJob job = Serve("extra.bin", data);
    // Here the surplus byte is part of what the headers announce, in contrast to the test after
    // this one, so the answer disagrees with the expected length.
    standin().add_rule(R"({"fault": "extra_byte"})");
    auto result = Run(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Mismatch,
                                             job.url + ": 3 downloads, none matching the expected length and digest"}));
    // Each of the three downloads starts from byte 0, as nothing of a wrong one is worth resuming.
    EXPECT_EQ(Standin::ranges(requests(ServedPath("extra.bin"))), std::vector<std::string>(3, "bytes=0-"));
    ExpectNothingDelivered(job);
    // The temporary file is removed too; if it stayed, a later run would resume from content
    // already found wrong.
    EXPECT_FALSE(test::Exists(TemporaryPath(job.destination)));
    // A mismatch is not a failed connection, so the next download starts without a wait.
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(LiveDownload, ByteBeyondTheAnnouncedLengthIsNotRead) {
    // The headers give the real size; the stray byte after it never reaches the file.
    std::string data = test::Pattern(300'000, 8);
    DownloadJob job = Serve("stray.bin", data);
    standin().add_rule(R"({"fault": "extra_byte", "headers": "file"})");
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
}

TEST_F(LiveDownload, ContentThatNeverMatchesIsFetchedThreeTimes) {
    std::string data = test::Pattern(200'000, 9);
    DownloadJob job = Serve("wrong.bin", data);
    // Replaced after Serve has worked out the real one: the length still fits, so the digest alone
    // has to refuse the content.
    job.expected.digest = std::string(64, '0');
    auto result = Run(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadErrorKind::Mismatch);
    EXPECT_EQ(requests(ServedPath("wrong.bin")).size(), 3u);
    ExpectNothingDelivered(job);
    EXPECT_FALSE(test::Exists(TemporaryPath(job.destination)));
}

TEST_F(LiveDownload, ImageBundleWithoutLengthRestartsWhenTheTotalChanges) {
    std::string data = test::Pattern(500'000, 10);
    // With no expected length the total named by the server is all that download can hold the
    // answers to.
    DownloadJob job = Serve("image.exe", data, false, DigestKind::Md5);
    // Used up by the first request; the second request then meets the rule below, which makes the
    // total 500,005 instead of 500,000.
    standin().add_rule(R"({"fault": "drop_after", "bytes": 100000, "times": 1})");
    standin().add_rule(R"({"fault": "total", "delta": 5, "times": 1})");
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    // 0 (cut at 100,000), a new total at 100,000 (reset), the old total again
    // at 0 (reset), then the whole file.
    EXPECT_EQ(Standin::ranges(requests(ServedPath("image.exe"))),
              (std::vector<std::string>{"bytes=0-", "bytes=100000-", "bytes=0-", "bytes=0-"}));
    ASSERT_FALSE(progress.empty());
    // The total is 0 in the first report because neither the job nor an answer has given one yet.
    EXPECT_EQ(progress.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{data.size(), data.size()}));
}

TEST_F(LiveDownload, ServerErrorsEndTheJobAfterTwentyAttemptsAndKeepTheFile) {
    std::string data = test::Pattern(100'000, 11);
    DownloadJob job = Serve("busy.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    // Never added to in this test: every answer is a 503, so all twenty requests ask from byte
    // 5000.
    test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, 5000));
    standin().add_rule(R"({"fault": "respond", "status": 503})");
    auto result = Run(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (DownloadError{DownloadErrorKind::Failure, job.url + ": 20 attempts without progress"}));
    EXPECT_EQ(Standin::ranges(requests(ServedPath("busy.bin"))), std::vector<std::string>(20, "bytes=5000-"));
    // Twenty attempts have nineteen waits between them. Resize keeps the five values given and
    // fills the other fourteen places with 30, so the waits run 2, 4, 8, 16, 32 and then 30 each
    // time.
    std::vector<std::uint32_t> waits = {2, 4, 8, 16, 32};
    waits.resize(19, 30);
    EXPECT_EQ(sleeps, waits);
    // Unlike after a mismatch the partial file stays, because its bytes are not known to be wrong
    // and a later run can go on from them.
    EXPECT_EQ(test::ReadWholeFile(TemporaryPath(job.destination)), data.substr(0, 5000));
    ExpectNothingDelivered(job);
}

TEST_F(LiveDownload, StallBeyondTheTimeoutIsAFailedAttemptThatResumes) {
    // Waits for the real 30-second timeout once.
    std::string data = test::Pattern(300'000, 12);
    DownloadJob job = Serve("stall.bin", data);
    // The pause of 120 s is far longer than the timeout, so the transfer cannot get going again by
    // itself before download gives up on it.
    standin().add_rule(R"({"fault": "stall", "after_bytes": 70000, "seconds": 120, "times": 1})");
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    auto ranges = Standin::ranges(requests(ServedPath("stall.bin")));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=0-");
    // The resume point is what reached the file before the read timed out (a
    // piece still in flight may be lost with the timeout), never past the stall.
    auto resumed = ParseU64(std::string_view(ranges[1]).substr(6, ranges[1].size() - 7));
    // This is the number between "bytes=" and the closing dash: "bytes=70000-" has 12 characters,
    // so substr(6, 5) gives "70000".
    ASSERT_TRUE(resumed) << ranges[1];
    // Zero would mean that the bytes received before the stall were thrown away.
    EXPECT_GT(*resumed, 0u);
    EXPECT_LE(*resumed, 70'000u);
}

TEST_F(LiveDownload, ADripBelowTheMinimumRateIsDroppedAndResumed) {
    // One byte every 10 s: the receive timeout never runs out, the rate rule does.
    std::string data = test::Pattern(200'000, 29);
    DownloadJob job = Serve("drip.bin", data);
    // Holds for one request only, so the resumed one runs at full speed and the test ends soon
    // after the drop.
    standin().add_rule(Format(R"({{"path": "{}", "fault": "throttle", "chunk": 1, "interval": 10, "times": 1}})",
                              ServedPath("drip.bin")));
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    auto ranges = Standin::ranges(requests(ServedPath("drip.bin")));
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "bytes=0-");
    EXPECT_NE(ranges[1], "bytes=0-");  // resumed after the bytes that dripped in
    // Bytes did arrive, yet the wait is the 2 s of an attempt without progress and not the 1 s
    // that follows an ordinary cut.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2}));
}

TEST_F(LiveDownload, APartialAnswerFromAnotherOffsetIsNeverWritten) {
    std::string data = test::Pattern(400'000, 31);
    DownloadJob job = Serve("shifted.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, 100'000));
    // The file ends at byte 100,000 but the answers start 5000 bytes away from there. Written at
    // the end of the file, they would put the wrong bytes in place and only the final digest would
    // tell.
    standin().add_rule(Format(R"({{"path": "{}", "fault": "range_start", "delta": 5000, "times": 2}})",
                              ServedPath("shifted.bin")));
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    // Both shifted answers were dropped unread; the third was taken from byte 100,000 on.
    EXPECT_EQ(Standin::ranges(requests(ServedPath("shifted.bin"))),
              (std::vector<std::string>(3, "bytes=100000-")));
    // Two attempts in a row without progress, so the wait doubles from 2 s to 4 s.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2, 4}));
}

TEST_F(LiveDownload, MatchingDestinationMakesNoRequest) {
    std::string data = test::Pattern(200'000, 13);
    DownloadJob job = Serve("present.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    // The whole file is at its destination before the job starts, so its length and digest are
    // enough to finish without the server.
    test::WriteWholeFile(job.destination, data);
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    EXPECT_TRUE(requests(ServedPath("present.bin")).empty());
    // The folder is still entered in folders, just as after a real download.
    EXPECT_EQ(folders.size(), 1u);
}

TEST_F(LiveDownload, MatchingDestinationRemovesALeftoverTemporaryFile) {
    std::string data = test::Pattern(200'000, 19);
    DownloadJob job = Serve("leftover.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    test::WriteWholeFile(job.destination, data);
    // A partial file beside a finished one is of no more use; ExpectDelivered checks that the job
    // has removed it although it fetched nothing.
    test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, 70'000));
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    EXPECT_TRUE(requests(ServedPath("leftover.bin")).empty());
}

TEST_F(LiveDownload, DestinationThatDoesNotMatchIsReplaced) {
    std::string data = test::Pattern(200'000, 14);
    DownloadJob job = Serve("stale.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    // As long as the wanted data but with other content, so the length cannot tell them apart and
    // the digest has to.
    test::WriteWholeFile(job.destination, test::Pattern(200'000, 99));
    // Windows refuses to overwrite or delete a read-only file, so download has to deal with the
    // attribute before it can put the new file there.
    ASSERT_TRUE(::SetFileAttributesW(Wide(job.destination).c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(Run(job));
    ExpectDelivered(job, data);
    EXPECT_EQ(requests(ServedPath("stale.bin")).size(), 1u);
}

TEST_F(LiveDownload, TemporaryFileHeldByAnotherProgramFailsTheJob) {
    std::string data = test::Pattern(1000, 15);
    DownloadJob job = Serve("held.bin", data);
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr));
    std::string temporary = TemporaryPath(job.destination);
    // Share mode 0 shuts out every other open while holder lives, which makes download's own open
    // fail with error 32, a sharing violation.
    UniqueFile holder(::CreateFileW(Wide(temporary).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    auto result = Run(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadErrorKind::Failure);
    EXPECT_TRUE(result.error().text.starts_with(temporary + ": ")) << result.error().text;
    EXPECT_TRUE(result.error().text.ends_with("(os error 32)")) << result.error().text;
    // The temporary file is opened before the server is asked, so a job that cannot write costs no
    // request.
    EXPECT_TRUE(requests(ServedPath("held.bin")).empty());
}

TEST_F(LiveDownload, RealBackoffWait) {
    std::string data = test::Pattern(200'000, 16);
    DownloadJob job = Serve("patient.bin", data);
    // The cut comes after 50,000 bytes, so the offset has moved and the wait is the short one of 1
    // s.
    standin().add_rule(R"({"fault": "drop_after", "bytes": 50000, "times": 1})");
    ASSERT_TRUE(Run(job, true));
    ExpectDelivered(job, data);
    auto seen = requests(ServedPath("patient.bin"));
    ASSERT_EQ(seen.size(), 2u);
    // Measured between the server's times of the two requests; 0.9 instead of 1 leaves room for
    // rounding and timer steps.
    EXPECT_GE(seen[1]["time"].num() - seen[0]["time"].num(), 0.9);
}

// Links made by the python side (see paths_test.cpp): NMB_LINK_ROOT holds
// "dir_link" (a link to the folder "real") and "linked.bin.tmp" (a link to it too).
class LiveDownloadLinks : public LiveDownload {
protected:
    // The variable is checked before the base's SetUp, so a run without links is skipped before a
    // session is opened.
    void SetUp() override {
        auto root = test::Env("NMB_LINK_ROOT");
        if (!root) GTEST_SKIP() << "NMB_LINK_ROOT is not set (tests/e2e runs these)";
        root_ = *root;
        LiveDownload::SetUp();
    }
    std::string root_;
};

TEST_F(LiveDownloadLinks, NothingIsFetchedOrWrittenThroughALink) {
    std::string data = test::Pattern(1000, 17);
    DownloadJob base = Serve("linked.bin", data);
    // The link stands in a different place in each case: in the folder part of the path, as the
    // destination itself, and as the temporary file beside the destination.
    struct Case {
        std::string destination;
        std::string text;
    } cases[] = {
        {root_ + "\\dir_link\\linked.bin",
         root_ + "\\dir_link is a junction or symbolic link; refusing to act through it"},
        // Wine opens these links as their target (on Windows the handle is the
        // link itself, whose name is then removed): refused, the target untouched.
        {root_ + "\\dir_link", root_ + "\\dir_link leads to " + Quoted(root_ + "\\real") +
                                       "; its name cannot be removed here without acting on what it leads to"},
        {root_ + "\\linked.bin", root_ + "\\linked.bin.tmp leads to " + Quoted(root_ + "\\real") +
                                         "; its name cannot be removed here without acting on what it leads to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        // A copy of the one served job with another destination; the URL, length and digest are
        // valid, so nothing but the link can stop it.
        DownloadJob job = base;
        job.destination = c.destination;
        auto result = Run(job);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.text);
        EXPECT_EQ(result.error().kind, DownloadErrorKind::Failure);
    }
    // All three are refused before the first request, and the checks below make sure that the
    // folder behind the links kept its file and gained none.
    EXPECT_TRUE(requests(ServedPath("linked.bin")).empty());
    EXPECT_EQ(test::ReadWholeFile(root_ + "\\real\\keep.txt"), "keep");
    EXPECT_FALSE(test::Exists(root_ + "\\real\\linked.bin"));
    EXPECT_FALSE(test::Exists(root_ + "\\real\\linked.bin.tmp"));
}

TEST_F(LiveDownloadLinks, LinkedFilesAreNeverWrittenThrough) {
    const std::string outside = root_ + "\\real\\outside.bin";
    std::string data = test::Pattern(300'000, 23);
    ::CreateDirectoryW(Wide(Path("data")).c_str(), nullptr);
    struct Case {
        const char* name;
        // Added to the job's destination: ".tmp" links the temporary file, an empty text the
        // destination itself.
        const char* linked;      // which of the job's names is a second name of `outside`
        std::string outside_data;
    } cases[] = {
        {"hard-a.bin", ".tmp", data.substr(0, 100'000)},  // would be resumed into
        {"hard-b.bin", ".tmp", data},                     // would be moved into place
        {"hard-c.bin", "", data},                         // would be taken as downloaded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, before the link is made, because the cases need different
        // content in it.
        test::WriteWholeFile(outside, c.outside_data);
        DownloadJob job = Serve(c.name, data);
        const std::string linked = job.destination + c.linked;
        ASSERT_TRUE(::CreateHardLinkW(Wide(linked).c_str(), Wide(outside).c_str(), nullptr)) << ::GetLastError();
        ASSERT_TRUE(Run(job));
        ExpectDelivered(job, data);
        // Each case fetches from byte 0, although the linked content is a right beginning or even
        // the whole file: a file with a second name is neither resumed nor taken as finished.
        EXPECT_EQ(Standin::ranges(requests(ServedPath(c.name))), (std::vector<std::string>{"bytes=0-"}));
        // Writing through the second name would show here for the first case. In the other two the
        // outside file already equals the data, so there the request above is what tells.
        EXPECT_TRUE(test::ReadWholeFile(outside) == c.outside_data) << "the outside file changed";
    }

    // Wine opens a symbolic link to a file as the file itself: the job ends with
    // its line and leaves both alone.
    const std::string target = root_ + "\\real\\target.bin";
    DownloadJob job = Serve("filelink.bin", data);
    // Replaces the destination set by Serve, so that the job meets the link filelink.bin.tmp under
    // the link root.
    job.destination = root_ + "\\filelink.bin";
    auto result = Run(job);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, root_ + "\\filelink.bin.tmp leads to " + Quoted(root_ + "\\real\\target.bin") +
                                       "; its name cannot be removed here without acting on what it leads to");
    EXPECT_EQ(test::ReadWholeFile(target), "target");
    EXPECT_TRUE(requests(ServedPath("filelink.bin")).empty());
}

// The same client against Debian's nginx: NMB_NGINX_BASE (http://127.0.0.1:<port>)
// serves the folder NMB_NGINX_ROOT (a Windows path).
class LiveNginx : public test::TempFolderTest {
protected:
    // Both variables are needed: one to ask the server, the other to put files where it serves
    // them.
    void SetUp() override {
        auto base = test::Env("NMB_NGINX_BASE");
        auto root = test::Env("NMB_NGINX_ROOT");
        if (!base || !root) GTEST_SKIP() << "nginx is not running (tests/e2e runs these)";
        base_ = *base;
        root_ = *root;
        TempFolderTest::SetUp();
    }
    std::string base_, root_;
};

TEST_F(LiveNginx, FreshAndResumedDownloads) {
    std::string data = test::Pattern(3'000'000, 18);
    // Written straight into the folder nginx serves, with no rules or record of requests; the
    // tests here judge by the answers and the progress alone.
    test::WriteWholeFile(root_ + "\\nginx.bin", data);
    auto session = open_session("NimbraMicroInstaller");
    ASSERT_TRUE(session);

    auto answer = get_range(*session, base_ + "/nginx.bin", 1'000'000);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 206);
    // The total is the size of the whole file and not of the part sent: 3,000,000, while the body
    // from byte 1,000,000 on has 2,000,000.
    EXPECT_EQ(answer->total, data.size());
    EXPECT_EQ(ReadAllBody(answer->response).value().size(), 2'000'000u);

    for (std::size_t partial : {std::size_t{0}, std::size_t{1'234'567}}) {
        SCOPED_TRACE(partial);
        DownloadJob job;
        job.url = base_ + "/nginx.bin";
        // A folder for each round, out0 and out1234567; in a shared one the second round would
        // find the first one's file and fetch nothing.
        job.destination = Path(Format("out{}\\nginx.bin", partial));
        job.expected.length = data.size();
        job.expected.kind = DigestKind::Sha256;
        job.expected.digest = DigestOf(Path("scratch"), data, DigestKind::Sha256);
        // For 0 the folder is not made here, so download has to create it itself.
        if (partial) {
            ASSERT_TRUE(::CreateDirectoryW(Wide(Path(Format("out{}", partial))).c_str(), nullptr));
            test::WriteWholeFile(TemporaryPath(job.destination), data.substr(0, partial));
        }
        std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
        FolderHandles folders;
        // The sleeper is called between failed attempts, so any call to it fails the test: a plain
        // server must need one attempt.
        auto result = download(*session, job, [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); },
                               folders, [](std::uint32_t) { FAIL() << "no attempt should fail"; });
        ASSERT_TRUE(result) << result.error().text;
        // Resumed, never reset: no report below the partial size.
        for (const auto& [done, total] : progress) EXPECT_GE(done, partial);
        ASSERT_FALSE(progress.empty());
        // The first report shows where the transfer began: 0 for the fresh one, 1,234,567 for the
        // resumed one.
        EXPECT_EQ(progress.front().first, partial);
        EXPECT_TRUE(test::ReadWholeFile(job.destination) == data);
        EXPECT_FALSE(test::Exists(TemporaryPath(job.destination)));
    }
}

// A server whose certificate is not trusted: NMB_BAD_TLS_BASE (https://localhost:<port>)
// serves NMB_BAD_TLS_FILE under /downloads.
TEST(LiveBadCertificate, IsTriedOnceMoreThenEndsTheJob) {
    auto base = test::Env("NMB_BAD_TLS_BASE");
    if (!base) GTEST_SKIP() << "NMB_BAD_TLS_BASE is not set (tests/e2e runs this)";
    auto session = open_session("NimbraMicroInstaller");
    ASSERT_TRUE(session) << session.error();
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(::GetTempPathW(MAX_PATH + 1, temp), 0u);
    DownloadJob job;
    job.url = *base + "/downloads/tls.bin";
    job.destination = JoinPath(Narrow(temp), "bad-tls\\tls.bin");
    // Length and digest are never compared, since the connection fails before any content arrives;
    // they only complete the job.
    job.expected.length = 1000;
    job.expected.digest = std::string(64, '0');
    std::vector<std::uint32_t> sleeps;
    FolderHandles folders;
    // An empty progress callback is accepted, so a caller without a display needs no dummy.
    auto result = download(*session, job, {}, folders, [&](std::uint32_t s) { sleeps.push_back(s); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadErrorKind::Failure);
    EXPECT_TRUE(result.error().text.starts_with(job.url + ": WinHttp")) << result.error().text;
    // The text alone has to be enough to recognise a failure of the secure channel, as the error's
    // kind is the general Failure.
    EXPECT_TRUE(IsSecureChannelErrorText(result.error().text)) << result.error().text;
    // One wait means two attempts. Other failures are tried twenty times, but a certificate that
    // is not trusted will not become so by waiting.
    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{2}));
}

// One download that tests/e2e kills on purpose partway and then runs again to
// its end: NMB_KILL_JOB is "url|destination|length (empty for none)|md5 or sha256|digest".
TEST(LiveDownloadKill, OneJob) {
    auto described = test::Env("NMB_KILL_JOB");
    if (!described) GTEST_SKIP() << "NMB_KILL_JOB is not set (tests/e2e runs this)";
    auto parts = Split(*described, '|');
    // An empty length still counts as a part, so "u|d||md5|x" has five. Neither the URL nor the
    // path may contain the separator.
    ASSERT_EQ(parts.size(), 5u) << *described;
    DownloadJob job;
    job.url = parts[0];
    job.destination = parts[1];
    // Left unset for an empty part, which runs the job without an expected length.
    if (!parts[2].empty()) job.expected.length = ParseU64(parts[2]);
    // Whatever is not exactly "md5" is taken as sha256.
    job.expected.kind = parts[3] == "md5" ? DigestKind::Md5 : DigestKind::Sha256;
    job.expected.digest = parts[4];
    auto session = open_session("NimbraMicroInstaller");
    ASSERT_TRUE(session) << session.error();
    FolderHandles folders;
    // The sleeper does nothing, so failed attempts follow each other at once and the run is not
    // held up by waits.
    auto result = download(*session, job, {}, folders, [](std::uint32_t) {});
    ASSERT_TRUE(result) << result.error().text;
}

}  // namespace
}  // namespace nmb::win
