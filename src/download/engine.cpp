#include "download/engine.hpp"

#include <algorithm>
#include <vector>

#include "base/format.hpp"
#include "base/path.hpp"
#include "download/own_file.hpp"
#include "net/secure_failure.hpp"

namespace nmb {

std::string TemporaryPath(std::string_view destination) { return std::string(destination) + ".tmp"; }

std::uint32_t BackoffSeconds(std::uint32_t attempts_without_progress) {
    return attempts_without_progress < 6 ? (1u << attempts_without_progress) : 30u;
}

bool TransferWatch::Stalled(DownloadClock::time_point now, std::uint64_t bytes) {
    bytes_ += bytes;
    if (now - window_start_ < kStallWindow) return false;
    const bool slow = bytes_ < kStallMinimumBytes;
    window_start_ = now;
    bytes_ = 0;
    return slow;
}

namespace {

std::unexpected<DownloadError> Fail(std::string text) {
    return std::unexpected(DownloadError{DownloadErrorKind::Failure, std::move(text)});
}

// Each pass keeps the digest of what it writes to the temporary file while it
// writes it, and its offset is the length written, so a finished transfer is
// checked without reading the file again. Only a temporary file that an
// earlier run left is read, once, when the first pass opens it.
class Download {
public:
    Download(RangeSource& source, DownloadFiles& files, const DownloadJob& job, const DownloadHooks& hooks)
        : source_(source), files_(files), job_(job), hooks_(hooks), temporary_(TemporaryPath(job.destination)) {}

    std::expected<void, DownloadError> run() {
        if (auto folder = ParentFolder(job_.destination)) {
            if (auto ok = files_.prepare_folder(*folder); !ok) return Fail(std::move(ok.error()));
        }
        log(Format("fetching {} -> {}", Quoted(job_.url), Quoted(job_.destination)));
        for (const std::string* path : {&job_.destination, &temporary_}) {
            auto removed = files_.remove_if_foreign(*path);
            if (!removed) return Fail(std::move(removed.error()));
            if (*removed) log(RemovedNameLine(*path, **removed));
            if (auto ok = files_.refuse_reparse_point(*path); !ok) return Fail(std::move(ok.error()));
        }

        if (files_.existing_size(job_.destination)) {
            auto match = check_destination();
            if (!match) return std::unexpected(std::move(match.error()));
            if (*match) return remove_leftover_temporary();
            if (auto ok = files_.remove(job_.destination); !ok) return Fail(std::move(ok.error()));
        }

        buffer_.resize(kDownloadPieceSize);
        for (int pass = 0; pass < kDownloadPasses; ++pass) {
            auto matched = run_pass(pass == 0);
            file_.reset();
            digest_.reset();
            if (!matched) return std::unexpected(std::move(matched.error()));
            if (*matched) return move_into_place();
            if (auto ok = files_.remove(temporary_); !ok) return Fail(std::move(ok.error()));
        }
        return std::unexpected(DownloadError{
            DownloadErrorKind::Mismatch,
            Format("{}: {} downloads, none matching the expected length and digest", job_.url, kDownloadPasses)});
    }

private:
    enum class Attempt { Failed, Stalled, Complete, Overlong };

    void log(const std::string& line) const {
        if (hooks_.log) hooks_.log(line);
    }

    bool looks_complete(std::uint64_t size) const {
        return job_.expected.length ? size == *job_.expected.length : size != 0;
    }

    // Length (when one is expected) and digest of the destination as it is on disk.
    std::expected<bool, DownloadError> check_destination() {
        const std::string& path = job_.destination;
        if (job_.expected.length) {
            auto size = files_.existing_size(path);
            if (!size || *size != *job_.expected.length) return false;
        }
        auto match = files_.matches(path, job_.expected.kind, job_.expected.digest);
        if (!match) return Fail(Format("{}: {}", path, match.error()));
        return *match;
    }

    // A finished download leaves no temporary file, also when an earlier run
    // left one beside a destination that is already in place.
    std::expected<void, DownloadError> remove_leftover_temporary() {
        if (!files_.existing_size(temporary_)) return {};
        if (auto ok = files_.remove(temporary_); !ok) return Fail(std::move(ok.error()));
        return {};
    }

    std::expected<void, DownloadError> move_into_place() {
        if (auto ok = files_.move(temporary_, job_.destination); !ok) return Fail(std::move(ok.error()));
        return {};
    }

    void progress(std::uint64_t done, std::uint64_t total) {
        if (hooks_.progress) hooks_.progress(done, total);
    }

    // A new running digest over what the temporary file holds now (nothing to
    // read right after a cut).
    std::expected<void, DownloadError> restart_digest() {
        auto digest = file_->digest_content(job_.expected.kind);
        if (!digest) return Fail(Format("{}: {}", temporary_, digest.error()));
        digest_ = std::move(*digest);
        return {};
    }

    std::expected<bool, DownloadError> digest_matches() {
        auto digest = digest_->current();
        if (!digest) return Fail(Format("{}: {}", temporary_, digest.error()));
        return *digest == job_.expected.digest;
    }

    // Whether the pass left the expected file at the temporary path.
    std::expected<bool, DownloadError> run_pass(bool first) {
        if (auto ok = files_.refuse_reparse_point(temporary_); !ok) return Fail(std::move(ok.error()));
        auto opened = files_.open_temporary(temporary_);
        if (!opened) return Fail(std::move(opened.error()));
        file_ = std::move(opened->file);
        offset_ = opened->size;
        pass_total_.reset();
        digest_.reset();

        if (first && looks_complete(offset_)) {
            // What an earlier run left may be the whole file already.
            if (auto ok = restart_digest(); !ok) return std::unexpected(std::move(ok.error()));
            auto match = digest_matches();
            if (!match || *match) return match;
        }

        auto end = attempts();
        file_.reset();
        if (!end) return std::unexpected(std::move(end.error()));
        if (*end == Attempt::Overlong) return false;
        return check_temporary();
    }

    // The end of a complete pass. The file on disk must be as long as what was
    // written and fed to the digest: a write that stored less than it was given
    // leaves a file the digest does not describe.
    std::expected<bool, DownloadError> check_temporary() {
        auto size = files_.existing_size(temporary_);
        if (!size || *size != offset_) return false;
        if (job_.expected.length && *size != *job_.expected.length) return false;
        return digest_matches();
    }

    std::expected<Attempt, DownloadError> attempts() {
        const std::optional<std::uint64_t>& length = job_.expected.length;
        if (length && offset_ >= *length) {
            if (auto ok = cut(); !ok) return std::unexpected(std::move(ok.error()));
        }
        progress(offset_, length.value_or(0));
        if (!digest_) {
            // Resuming: the part already there goes into the digest first.
            if (auto ok = restart_digest(); !ok) return std::unexpected(std::move(ok.error()));
        }

        std::uint64_t best = offset_;
        std::uint32_t stalled = 0;
        for (;;) {
            if (hooks_.attempt.started) hooks_.attempt.started();
            auto attempt = one_attempt();
            if (!attempt) return std::unexpected(std::move(attempt.error()));
            if (*attempt != Attempt::Failed && *attempt != Attempt::Stalled) return *attempt;
            if (hooks_.attempt.failed) hooks_.attempt.failed(status_);

            // A stalled attempt keeps its few bytes but counts as one without
            // progress: a server that drips for ever still ends the job.
            const bool progressed = offset_ > best && *attempt != Attempt::Stalled;
            best = std::max(best, offset_);
            if (!progressed) {
                if (stalled + 1 >= kAttemptsWithoutProgress) {
                    return Fail(Format("{}: {} attempts without progress", job_.url, kAttemptsWithoutProgress));
                }
                ++stalled;
            }
            if (hooks_.sleep) hooks_.sleep(BackoffSeconds(stalled));
        }
    }

    std::expected<void, DownloadError> cut() {
        if (auto ok = file_->cut(); !ok) return Fail(Format("{}: {}", temporary_, ok.error()));
        offset_ = 0;
        return restart_digest();
    }

    std::expected<Attempt, DownloadError> one_attempt() {
        status_.reset();
        auto reply = source_.get_range(job_.url, offset_);
        if (!reply) {
            if (IsSecureChannelErrorText(reply.error()) && ++secure_failures_ >= kSecureChannelAttempts) {
                return Fail(Format("{}: {}", job_.url, reply.error()));
            }
            return Attempt::Failed;
        }
        status_ = reply->status;
        std::optional<TransferWatch> watch;
        if (hooks_.now) watch.emplace(hooks_.now());

        if (reply->status == 416) {
            if (auto ok = cut(); !ok) return std::unexpected(std::move(ok.error()));
            return Attempt::Failed;
        }
        if (reply->status != 200 && reply->status != 206) return Attempt::Failed;
        if (reply->status == 206 && reply->start && *reply->start != offset_) {
            // Its bytes belong elsewhere in the file.
            log(Format("{}: asked for the bytes from {}, the answer starts at {}; none of it is written",
                       Quoted(job_.url), offset_, *reply->start));
            return Attempt::Failed;
        }

        const std::optional<std::uint64_t>& length = job_.expected.length;
        if (!length && !reply->total) return Attempt::Failed;

        bool cut_now = false;
        if (!length) {
            if (!pass_total_) {
                pass_total_ = reply->total;
                if (offset_ >= *pass_total_) cut_now = true;
            } else if (*reply->total != *pass_total_) {
                pass_total_ = reply->total;
                cut_now = true;
            }
        }
        if (reply->status == 200 && offset_ > 0) cut_now = true;
        if (cut_now) {
            if (auto ok = cut(); !ok) return std::unexpected(std::move(ok.error()));
            // A partial answer for an offset we no longer have is useless.
            if (reply->status == 206) return Attempt::Failed;
        }

        const std::uint64_t total = length ? *length : *pass_total_;
        // A file of unknown length: its total is worth telling before the first byte.
        if (!length) progress(offset_, total);
        for (;;) {
            auto got = reply->body->read(buffer_);
            if (!got) return Attempt::Failed;
            if (*got == 0) return offset_ == total ? Attempt::Complete : Attempt::Failed;
            if (*got > total - offset_) return Attempt::Overlong;
            std::span<const std::uint8_t> piece(buffer_.data(), *got);
            if (auto written = file_->append(piece); !written) {
                return Fail(Format("{}: {}", temporary_, written.error()));
            }
            offset_ += *got;
            // Only what reached the file goes into the digest.
            if (auto fed = digest_->update(piece); !fed) return Fail(Format("{}: {}", temporary_, fed.error()));
            progress(offset_, total);
            if (watch && watch->Stalled(hooks_.now(), *got)) {
                log(Format("{}: less than {} bytes in {} s, at byte {} of {}; dropping the connection to resume",
                           Quoted(job_.url), kStallMinimumBytes, kStallWindow.count(), offset_, total));
                return Attempt::Stalled;
            }
        }
    }

    RangeSource& source_;
    DownloadFiles& files_;
    const DownloadJob& job_;
    const DownloadHooks& hooks_;
    const std::string temporary_;

    std::vector<std::uint8_t> buffer_;
    std::unique_ptr<DownloadFile> file_;
    std::unique_ptr<RunningDigest> digest_;
    std::uint64_t offset_ = 0;
    std::optional<std::uint64_t> pass_total_;
    std::uint32_t secure_failures_ = 0;
    std::optional<std::uint16_t> status_;  // of the current attempt's answer
};

}  // namespace

std::expected<void, DownloadError> RunDownload(RangeSource& source, DownloadFiles& files, const DownloadJob& job,
                                               const DownloadHooks& hooks) {
    return Download(source, files, job, hooks).run();
}

}  // namespace nmb
