#include "win/download/download.hpp"

#include <algorithm>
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
    std::optional<std::uint64_t> total;
    if (status == 200) {
        total = RangeTotal(status, query_header_text(*response, WINHTTP_QUERY_CONTENT_LENGTH), std::nullopt);
    } else if (status == 206) {
        total = RangeTotal(status, std::nullopt, query_header_text(*response, WINHTTP_QUERY_CONTENT_RANGE));
    }
    return RangeAnswer{status, total, std::move(*response)};
}

namespace {

class SessionRanges final : public RangeSource {
public:
    explicit SessionRanges(HttpSession& session) : session_(session) {}

    std::expected<RangeReply, std::string> get_range(std::string_view url, std::uint64_t offset) override {
        auto answer = win::get_range(session_, url, offset);
        if (!answer) return std::unexpected(std::move(answer.error()));
        return RangeReply{answer->status, answer->total, std::make_unique<HttpResponse>(std::move(answer->response))};
    }

private:
    HttpSession& session_;
};

class CngDigest final : public RunningDigest {
public:
    explicit CngDigest(Digest digest) : digest_(std::move(digest)) {}
    std::expected<void, std::string> update(std::span<const std::uint8_t> bytes) override {
        return digest_.update(bytes);
    }
    std::expected<std::string, std::string> current() override { return digest_.current(); }

private:
    Digest digest_;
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

    std::optional<std::uint64_t> existing_size(std::string_view path) override {
        UniqueFile file(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!file) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
        return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    }

    std::expected<bool, std::string> matches(std::string_view path, DigestKind kind, std::string_view digest) override {
        return file_matches(path, kind, digest);
    }

    std::expected<void, std::string> remove(std::string_view path) override { return remove_file_safely(path); }

    std::expected<void, std::string> move(std::string_view from, std::string_view to) override {
        return move_file_safely(from, to);
    }

    std::expected<Opened, std::string> open_temporary(std::string_view path) override {
        // Read access too: a file left by an earlier run is hashed through this handle.
        auto opened = OpenWithoutFollowing(path, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, "to write through it");
        if (!opened) return std::unexpected(opened.error());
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
    return RunDownload(ranges, files, job, hooks);
}

}  // namespace nmb::win
