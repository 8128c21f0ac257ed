#include "win/download/download.hpp"

#include <algorithm>
#include <bit>
#include <memory>

#include "base/format.hpp"
#include "win/base/error.hpp"
#include "win/base/wide.hpp"
#include "win/hash/digest.hpp"
#include "win/run/run_log.hpp"

namespace nmb::win {

std::expected<RangeAnswer, std::string> get_range(HttpSession& session, std::string_view url, std::uint64_t offset) {
    auto response = send_request(session, "GET", url, RangeHeaderText(offset), {}, kRangeTimeoutMs, true);
    if (!response) return std::unexpected(std::move(response.error()));
    std::uint16_t status = response->status();
    std::optional<std::uint64_t> total, start;
    if (status == 200) {
        total = RangeTotal(status, query_header_text(*response, WINHTTP_QUERY_CONTENT_LENGTH), std::nullopt);
    } else if (status == 206) {
        const std::optional<std::string> range = query_header_text(*response, WINHTTP_QUERY_CONTENT_RANGE);
        total = RangeTotal(status, std::nullopt, range);
        start = RangeStart(range);
    }
    return RangeAnswer{status, total, std::move(*response), start};
}

namespace {

class SessionRanges final : public RangeSource {
public:
    explicit SessionRanges(HttpSession& session) : session_(session) {}

    std::expected<RangeReply, std::string> get_range(std::string_view url, std::uint64_t offset) override {
        auto answer = win::get_range(session_, url, offset);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return RangeReply{answer->status, answer->total, std::make_unique<ArrivingBody>(std::move(answer->response)),
                          answer->start};
    }

private:
    // The body as it arrives, so that the minimum-rate rule sees a slow
    // server's bytes when they come. While pieces of kSteadyPiece or more keep
    // coming the buffer is filled (fewer, larger writes); a smaller piece is
    // handed over at once. Each wait is bounded by the receive timeout, so a
    // slow server shows within a few timeouts at the latest.
    class ArrivingBody final : public BodyReader {
    public:
        explicit ArrivingBody(HttpResponse response) : response_(std::move(response)) {}

        std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer) override {
            // After an error or the end nothing more is asked of the request.
            if (error_) return std::unexpected(*error_);
            std::size_t filled = 0;
            while (!ended_ && filled < buffer.size()) {
                auto got = read_arrived(response_, buffer.subspan(filled));
                if (!got) {
                    if (filled == 0) return got;
                    error_ = std::move(got.error());  // told with the next read
                    break;
                }
                if (*got == 0) ended_ = true;
                filled += *got;
                if (*got < kSteadyPiece) break;
            }
            return filled;
        }

    private:
        static constexpr std::size_t kSteadyPiece = 4096;
        HttpResponse response_;
        std::optional<std::string> error_;
        bool ended_ = false;
    };

    HttpSession& session_;
};

// Whether this process may run on more than one CPU.
bool SeveralCpus() {
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) return true;
    return std::popcount(static_cast<std::uint64_t>(process)) > 1;
}

// Hashed on a second thread where a second CPU can run it; on one CPU handing
// each buffer over costs more than the overlap gives, so it hashes in line.
class CngDigest final : public RunningDigest {
public:
    explicit CngDigest(Digest digest) {
        if (SeveralCpus()) {
            overlapped_ = OverlappedDigest::Start(std::move(digest));
        } else {
            inline_.emplace(std::move(digest));
        }
    }
    std::expected<void, std::string> update(std::span<const std::uint8_t> bytes) override {
        return overlapped_ ? overlapped_->update(bytes) : inline_->update(bytes);
    }
    std::expected<std::string, std::string> current() override {
        return overlapped_ ? overlapped_->current() : inline_->current();
    }

private:
    std::optional<Digest> inline_;
    std::unique_ptr<OverlappedDigest> overlapped_;
};

class TemporaryFile final : public DownloadFile {
public:
    explicit TemporaryFile(UniqueFile handle) : handle_(std::move(handle)) {}

    std::expected<void, std::string> cut() override {
        LARGE_INTEGER zero{};
        if (!::SetFilePointerEx(handle_.get(), zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_.get())) {
            return std::unexpected(LastSystemErrorText());
        }
        return {};
    }

    std::expected<void, std::string> append(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            DWORD written = 0;
            DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            if (!::WriteFile(handle_.get(), bytes.data(), want, &written, nullptr)) {
                return std::unexpected(LastSystemErrorText());
            }
            // A write that reports success but stores nothing would loop for ever.
            if (written == 0) return std::unexpected(SystemErrorText(ERROR_WRITE_FAULT));
            bytes = bytes.subspan(written);
        }
        return {};
    }

    std::expected<std::unique_ptr<RunningDigest>, std::string> digest_content(DigestKind kind) override {
        auto digest = Digest::Start(kind);
        if (!digest) return std::unexpected(std::move(digest.error()));
        LARGE_INTEGER zero{};
        if (!::SetFilePointerEx(handle_.get(), zero, nullptr, FILE_BEGIN)) {
            return std::unexpected(LastSystemErrorText());
        }
        // Reading to the end leaves the position where the next piece goes.
        if (auto fed = digest->update_from(handle_.get()); !fed) return std::unexpected(std::move(fed.error()));
        return std::make_unique<CngDigest>(std::move(*digest));
    }

private:
    UniqueFile handle_;
};

class RealFiles final : public DownloadFiles {
public:
    explicit RealFiles(FolderHandles& folders) : folders_(folders) {}

    std::expected<void, std::string> prepare_folder(std::string_view folder) override {
        return HoldDownloadFolder(folder, folders_);
    }

    std::expected<void, std::string> refuse_reparse_point(std::string_view path) override {
        return win::refuse_reparse_point(path);
    }

    std::expected<std::optional<std::string>, std::string> remove_if_foreign(std::string_view path) override {
        return RemoveIfForeign(path);
    }

    std::optional<std::uint64_t> existing_size(std::string_view path) override {
        UniqueFile file(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
        return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    }

    // Hashed through a handle that is the file itself; a file that is not its
    // own (it became a link since the job began) never matches and is replaced.
    std::expected<bool, std::string> matches(std::string_view path, DigestKind kind, std::string_view digest) override {
        auto opened = OpenOwnFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
        if (!opened && opened.error().foreign) {
            LogLine(Format("{}; not taking it as downloaded", opened.error().text));
            return false;
        }
        if (!opened) {
            // The engine puts the path in front itself.
            std::string_view text = opened.error().text;
            if (text.starts_with(path) && text.substr(path.size()).starts_with(": ")) text.remove_prefix(path.size() + 2);
            return std::unexpected(std::string(text));
        }
        auto computed = file_digest(kind, opened->handle.get());
        if (!computed) return std::unexpected(std::move(computed.error()));
        return *computed == digest;
    }

    std::expected<void, std::string> remove(std::string_view path) override { return remove_file_safely(path); }

    std::expected<void, std::string> move(std::string_view from, std::string_view to) override {
        return move_file_safely(from, to);
    }

    std::expected<Opened, std::string> open_temporary(std::string_view path) override {
        // Read access too: a file left by an earlier run is hashed through this handle.
        auto open = [&](DWORD disposition) {
            return OpenOwnFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               disposition, FILE_ATTRIBUTE_NORMAL);
        };
        auto opened = open(OPEN_ALWAYS);
        if (!opened && opened.error().foreign && opened.error().name_removable) {
            // Became a link since the job began: that name goes and a new file
            // takes its place; a second time the job ends.
            LogLine(Format("{}; removing that name and starting the file again", opened.error().text));
            if (auto removed = RemoveIfForeign(path); !removed) return std::unexpected(removed.error());
            opened = open(CREATE_NEW);
        }
        if (!opened && opened.error().foreign) {
            return std::unexpected(Format("{}; refusing to write through it", opened.error().text));
        }
        if (!opened) return std::unexpected(opened.error().text);
        UniqueFile file = std::move(opened->handle);
        const BY_HANDLE_FILE_INFORMATION& info = opened->info;
        LARGE_INTEGER zero{};
        if (!::SetFilePointerEx(file.get(), zero, nullptr, FILE_END)) {
            return std::unexpected(Format("{}: {}", path, LastSystemErrorText()));
        }
        std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        return Opened{std::make_unique<TemporaryFile>(std::move(file)), size};
    }

private:
    FolderHandles& folders_;
};

}  // namespace

std::expected<void, DownloadError> download(HttpSession& session, const DownloadJob& job, const ProgressSink& progress,
                                            FolderHandles& folders, const Sleeper& sleeper,
                                            const AttemptObserver& attempt) {
    SessionRanges ranges(session);
    RealFiles files(folders);
    DownloadHooks hooks;
    hooks.progress = progress;
    hooks.attempt = attempt;
    hooks.sleep = sleeper ? sleeper : Sleeper([](std::uint32_t seconds) { ::Sleep(seconds * 1000); });
    hooks.log = [](std::string_view line) { LogLine(line); };
    hooks.now = [] { return DownloadClock::now(); };
    return RunDownload(ranges, files, job, hooks);
}

}  // namespace nmb::win
