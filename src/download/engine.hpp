// The resumable download engine, free of the platform: passes, attempts,
// backoff and the checks, written against a range source and a file store so
// the same code runs over WinHTTP and real files, and over doubles in tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "net/digest_types.hpp"
#include "net/http_types.hpp"

namespace nmb {

struct DownloadJob {
    std::string url;
    std::string destination;
    ExpectedFile expected;
};

enum class DownloadErrorKind {
    Mismatch,  // downloads completed but never matched the expectation
    Failure,   // anything else
};

struct DownloadError {
    DownloadErrorKind kind = DownloadErrorKind::Failure;
    std::string text;

    bool operator==(const DownloadError&) const = default;
};

// (bytes done, total bytes); total is 0 while unknown.
using ProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The destination with ".tmp" appended to its file name.
std::string TemporaryPath(std::string_view destination);

// The wait after a failed attempt, given the count of attempts without progress.
std::uint32_t BackoffSeconds(std::uint32_t attempts_without_progress);

inline constexpr std::size_t kDownloadPieceSize = 65536;
inline constexpr int kDownloadPasses = 3;
inline constexpr std::uint32_t kAttemptsWithoutProgress = 20;

// The minimum transfer rate: a body that brings fewer than kStallMinimumBytes
// within a window of kStallWindow is a stalled attempt (the connection is
// dropped and the transfer resumes). A server that drips a byte now and then
// would otherwise keep the receive timeout from ever running out.
inline constexpr std::uint64_t kStallMinimumBytes = 1024;
inline constexpr std::chrono::seconds kStallWindow{60};

// A failure on the secure channel (a bad certificate) does not get better by
// waiting: it is tried this many times in all, then ends the job.
inline constexpr std::uint32_t kSecureChannelAttempts = 2;

using DownloadClock = SteadyClock;

// The minimum-rate rule over one answer's body, in consecutive windows from
// the moment its headers arrived.
class TransferWatch {
public:
    explicit TransferWatch(DownloadClock::time_point start) : window_start_(start) {}
    // `bytes` arrived at `now`. True when that closes a window of kStallWindow
    // or more that brought fewer than kStallMinimumBytes.
    bool Stalled(DownloadClock::time_point now, std::uint64_t bytes);

private:
    DownloadClock::time_point window_start_;
    std::uint64_t bytes_ = 0;
};

// One answer to a ranged GET: status, the resource's total size when the
// headers gave it, the body, and for a 206 where its bytes begin (when its
// Content-Range says so).
struct RangeReply {
    std::uint16_t status = 0;
    std::optional<std::uint64_t> total;
    std::unique_ptr<BodyReader> body;
    std::optional<std::uint64_t> start;
};

class RangeSource {
public:
    virtual ~RangeSource() = default;
    // "Range: bytes={offset}-"; an error when the request itself failed.
    virtual std::expected<RangeReply, std::string> get_range(std::string_view url, std::uint64_t offset) = 0;
};

// A digest fed piece by piece, so that a download is checked without reading
// its file again. Errors are digest texts.
class RunningDigest {
public:
    virtual ~RunningDigest() = default;
    virtual std::expected<void, std::string> update(std::span<const std::uint8_t> bytes) = 0;
    // Lowercase hex of everything fed so far; feeding may go on afterwards.
    virtual std::expected<std::string, std::string> current() = 0;
};

// The temporary file, open for writing at its end.
class DownloadFile {
public:
    virtual ~DownloadFile() = default;
    // Sets the end of the file to 0 and positions at 0. Errors are system texts.
    virtual std::expected<void, std::string> cut() = 0;
    // Writes all of `bytes` at the current position (the end). Errors are system texts.
    virtual std::expected<void, std::string> append(std::span<const std::uint8_t> bytes) = 0;
    // A new running digest of what the file holds now, read from its start,
    // positioned at the end afterwards. Errors are digest or system texts.
    virtual std::expected<std::unique_ptr<RunningDigest>, std::string> digest_content(DigestKind kind) = 0;
};

// The file system as the engine needs it. Texts of errors are complete
// messages unless said otherwise.
class DownloadFiles {
public:
    virtual ~DownloadFiles() = default;
    // Refuses a reparse point, creates the folder, opens it without delete
    // sharing and keeps the handle until the run ends.
    virtual std::expected<void, std::string> prepare_folder(std::string_view folder) = 0;
    virtual std::expected<void, std::string> refuse_reparse_point(std::string_view path) = 0;
    // Removes the name at the path when what is there is not a plain file of its
    // own (a link, a reparse point, one of several names of one file), never
    // what it leads to. Gives the reason when it removed one ("has 2 names (hard
    // links)"), nothing when the path is free or plain.
    virtual std::expected<std::optional<std::string>, std::string> remove_if_foreign(std::string_view) {
        return std::nullopt;
    }
    // The size of what is at the path (links followed); nothing on any error.
    virtual std::optional<std::uint64_t> existing_size(std::string_view path) = 0;
    // Whether the file's digest equals the expected text (a destination already
    // present is checked this way; a pass keeps its own digest); errors are digest or
    // system texts without the path.
    virtual std::expected<bool, std::string> matches(std::string_view path, DigestKind kind,
                                                     std::string_view digest) = 0;
    virtual std::expected<void, std::string> remove(std::string_view path) = 0;
    virtual std::expected<void, std::string> move(std::string_view from, std::string_view to) = 0;

    struct Opened {
        std::unique_ptr<DownloadFile> file;
        std::uint64_t size = 0;
    };
    // Opens (creating when missing, keeping content) without following a
    // reparse point.
    virtual std::expected<Opened, std::string> open_temporary(std::string_view path) = 0;
};

// What the caller hears of each attempt: that one begins, and how a failed one
// ended (the status of the answer that could not be used; none when no answer came).
struct AttemptObserver {
    std::function<void()> started;                                         // may be empty
    std::function<void(std::optional<std::uint16_t> status)> failed;       // may be empty
};

struct DownloadHooks {
    ProgressSink progress;                              // may be empty
    AttemptObserver attempt;
    std::function<void(std::uint32_t seconds)> sleep;   // the backoff wait
    std::function<void(std::string_view line)> log;     // may be empty
    std::function<DownloadClock::time_point()> now;     // the minimum-rate clock; empty: no such rule
};

// Brings the job's URL to its destination. On success the destination holds
// the expected bytes and no temporary file is left.
std::expected<void, DownloadError> RunDownload(RangeSource& source, DownloadFiles& files, const DownloadJob& job,
                                               const DownloadHooks& hooks);

}  // namespace nmb
