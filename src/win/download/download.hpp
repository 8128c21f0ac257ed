// The download engine over the pipeline's WinHTTP session and real files.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "download/engine.hpp"
#include "win/download/paths.hpp"
#include "win/http/http.hpp"

namespace nmb::win {

// The answer to one ranged GET; the body is read from `response`. `start` is
// where a 206 says its bytes begin.
struct RangeAnswer {
    std::uint16_t status = 0;
    std::optional<std::uint64_t> total;
    HttpResponse response;
    std::optional<std::uint64_t> start;
};

inline constexpr std::uint32_t kRangeTimeoutMs = 30'000;

// GET with "Range: bytes={offset}-" (also for 0), 30 s, redirects allowed. The
// total comes from Content-Length (200) or Content-Range (206), and so does the start (206).
std::expected<RangeAnswer, std::string> get_range(HttpSession& session, std::string_view url, std::uint64_t offset);

// The backoff wait; empty means really sleeping.
using Sleeper = std::function<void(std::uint32_t seconds)>;

// Brings job.url to job.destination through job.destination + ".tmp",
// resuming what a previous run left. The destination folder's handle is added
// to `folders`. Logs "fetching {} -> {}". The destination and the .tmp are only
// written, checked and moved as files of their own: a link or a second name
// there is removed by name first (see RemoveIfForeign).
std::expected<void, DownloadError> download(HttpSession& session, const DownloadJob& job, const ProgressSink& progress,
                                            FolderHandles& folders, const Sleeper& sleeper = {},
                                            const AttemptObserver& attempt = {});

}  // namespace nmb::win
