#include "download/engine.hpp"

#include <vector>

#include "base/format.hpp"
#include "base/path.hpp"

namespace nmb {

std::string TemporaryPath(std::string_view destination) { return std::string(destination) + ".tmp"; }

std::uint32_t BackoffSeconds(std::uint32_t attempts_without_progress) {
    return attempts_without_progress < 6 ? (1u << attempts_without_progress) : 30u;
}

namespace {

std::unexpected<DownloadError> Fail(std::string text) {
    return std::unexpected(DownloadError{DownloadErrorKind::Failure, std::move(text)});
}

// How one pass of attempts ended when the job goes on.
enum class PassEnd { Complete, Overlong };

class Download {
public:
    Download(RangeSource& source, DownloadFiles& files, const DownloadJob& job, const DownloadHooks& hooks)
        : source_(source), files_(files), job_(job), hooks_(hooks), temporary_(TemporaryPath(job.destination)) {}

    std::expected<void, DownloadError> run() {
        if (auto folder = ParentFolder(job_.destination)) {
            if (auto ok = files_.prepare_folder(*folder); !ok) return Fail(std::move(ok.error()));
        }
        if (hooks_.log) hooks_.log(Format("fetching {} -> {}", Quoted(job_.url), Quoted(job_.destination)));
        for (const std::string* path : {&job_.destination, &temporary_}) {
            if (auto ok = files_.refuse_reparse_point(*path); !ok) return Fail(std::move(ok.error()));
        }

        if (files_.existing_size(job_.destination)) {
            auto match = check(job_.destination);
            if (!match) return std::unexpected(std::move(match.error()));
            if (*match) return {};
            if (auto ok = files_.remove(job_.destination); !ok) return Fail(std::move(ok.error()));
        }

        if (auto size = files_.existing_size(temporary_); size && looks_complete(*size)) {
            auto match = check(temporary_);
            if (!match) return std::unexpected(std::move(match.error()));
            if (*match) return move_into_place();
        }

        buffer_.resize(kDownloadPieceSize);
        for (int pass = 0; pass < kDownloadPasses; ++pass) {
            auto end = run_pass();
            if (!end) return std::unexpected(std::move(end.error()));
            if (*end == PassEnd::Complete) {
                auto match = check(temporary_);
                if (!match) return std::unexpected(std::move(match.error()));
                if (*match) return move_into_place();
            }
            if (auto ok = files_.remove(temporary_); !ok) return Fail(std::move(ok.error()));
        }
        return std::unexpected(DownloadError{
            DownloadErrorKind::Mismatch,
            Format("{}: {} downloads, none matching the expected length and digest", job_.url, kDownloadPasses)});
    }

private:
    enum class Attempt { Failed, Complete, Overlong };

    bool looks_complete(std::uint64_t size) const {
        return job_.expected.length ? size == *job_.expected.length : size != 0;
    }

    // Length (when one is expected) and digest; a digest error fails the job.
    std::expected<bool, DownloadError> check(const std::string& path) {
        if (job_.expected.length) {
            auto size = files_.existing_size(path);
            if (!size || *size != *job_.expected.length) return false;
        }
        auto match = files_.matches(path, job_.expected.kind, job_.expected.digest);
        if (!match) return Fail(Format("{}: {}", path, match.error()));
        return *match;
    }

    std::expected<void, DownloadError> move_into_place() {
        if (auto ok = files_.move(temporary_, job_.destination); !ok) return Fail(std::move(ok.error()));
        return {};
    }

    void progress(std::uint64_t done, std::uint64_t total) {
        if (hooks_.progress) hooks_.progress(done, total);
    }

    std::expected<PassEnd, DownloadError> run_pass() {
        if (auto ok = files_.refuse_reparse_point(temporary_); !ok) return Fail(std::move(ok.error()));
        auto opened = files_.open_temporary(temporary_);
        if (!opened) return Fail(std::move(opened.error()));
        file_ = std::move(opened->file);
        offset_ = opened->size;
        pass_total_.reset();

        std::expected<PassEnd, DownloadError> end = attempts();
        file_.reset();
        return end;
    }

    std::expected<PassEnd, DownloadError> attempts() {
        const std::optional<std::uint64_t>& length = job_.expected.length;
        if (length && offset_ >= *length) {
            if (auto ok = cut(); !ok) return std::unexpected(std::move(ok.error()));
        }
        progress(offset_, length.value_or(0));

        std::uint64_t best = offset_;
        std::uint32_t stalled = 0;
        for (;;) {
            auto attempt = one_attempt();
            if (!attempt) return std::unexpected(std::move(attempt.error()));
            if (*attempt == Attempt::Complete) return PassEnd::Complete;
            if (*attempt == Attempt::Overlong) return PassEnd::Overlong;

            if (offset_ > best) {
                best = offset_;
            } else if (stalled + 1 >= kAttemptsWithoutProgress) {
                return Fail(Format("{}: {} attempts without progress", job_.url, kAttemptsWithoutProgress));
            } else {
                ++stalled;
            }
            if (hooks_.sleep) hooks_.sleep(BackoffSeconds(stalled));
        }
    }

    std::expected<void, DownloadError> cut() {
        if (auto ok = file_->cut(); !ok) return Fail(Format("{}: {}", temporary_, ok.error()));
        offset_ = 0;
        return {};
    }

    std::expected<Attempt, DownloadError> one_attempt() {
        auto reply = source_.get_range(job_.url, offset_);
        if (!reply) return Attempt::Failed;

        if (reply->status == 416) {
            if (auto ok = cut(); !ok) return std::unexpected(std::move(ok.error()));
            return Attempt::Failed;
        }
        if (reply->status != 200 && reply->status != 206) return Attempt::Failed;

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
        for (;;) {
            auto got = reply->body->read(buffer_);
            if (!got) return Attempt::Failed;
            if (*got == 0) return offset_ == total ? Attempt::Complete : Attempt::Failed;
            if (*got > total - offset_) return Attempt::Overlong;
            auto written = file_->append(std::span<const std::uint8_t>(buffer_.data(), *got));
            if (!written) return Fail(Format("{}: {}", temporary_, written.error()));
            offset_ += *got;
            progress(offset_, total);
        }
    }

    RangeSource& source_;
    DownloadFiles& files_;
    const DownloadJob& job_;
    const DownloadHooks& hooks_;
    const std::string temporary_;

    std::vector<std::uint8_t> buffer_;
    std::unique_ptr<DownloadFile> file_;
    std::uint64_t offset_ = 0;
    std::optional<std::uint64_t> pass_total_;
};

}  // namespace

std::expected<void, DownloadError> RunDownload(RangeSource& source, DownloadFiles& files, const DownloadJob& job,
                                               const DownloadHooks& hooks) {
    return Download(source, files, job, hooks).run();
}

}  // namespace nmb
