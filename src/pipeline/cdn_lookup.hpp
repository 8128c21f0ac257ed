// Which CDN the downloads come from: the cloud service names it; the lookup
// falls back to the default CDN base and never fails the run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.hpp"
#include "run/run_context.hpp"

namespace nmb {

// The hosts asked, in order. `host_value` is the "Host" registry value as read
// (ignored when blank after trimming). Without it, or equal to the cloud base
// (trailing "/" removed): cloud, delegate; equal to the delegate base: delegate,
// cloud; anything else is the only candidate.
std::vector<std::string> CdnCandidates(const std::optional<std::string>& host_value, std::string_view cloud_base,
                                       std::string_view delegate_base);

// The form body: player_version, android_image, oem, campaign_hash, version_machine_id (empty).
std::string CdnLookupBody(const RunContext& context);

// "{candidate without trailing /}/emu_host/get_cdn_host".
std::string CdnLookupUrl(std::string_view candidate);

// The trimmed text of the string member cdn_base_path of the answer, or the
// default base when it is missing, not a string or blank.
std::string CdnBaseFromAnswer(std::string_view body, std::string_view default_base);

// The largest lookup answer read, as for metadata.txt: a longer one fails the
// attempt with "{}: more than {} bytes" (URL, limit), and the lookup goes on
// as after any failed attempt.
inline constexpr std::size_t kCdnAnswerLimit = 65536;

// The answer's text from at most kCdnAnswerLimit + 1 bytes read (invalid UTF-8
// replaced), or the more-than text.
std::expected<std::string, std::string> CdnAnswerFrom(std::string_view url, std::string_view bytes);

inline constexpr std::uint32_t kCdnLookupAttempts = 3;
inline constexpr std::uint32_t kCdnLookupPauseMs = 1000;
inline constexpr std::uint32_t kCdnLookupTimeoutMs = 5000;
inline constexpr char kFormContentTypeHeader[] = "Content-Type: application/x-www-form-urlencoded\r\n";

struct CdnLookupIo {
    // One POST of the form body. The reply's body is only read (and given) for
    // a 2xx status; an error is a failed request or body read.
    std::function<std::expected<TransportReply, std::string>(std::string_view url, std::string_view body)> post;
    std::function<void(std::uint32_t ms)> pause;
};

// Up to three attempts per candidate, with a pause after a failed first and
// second attempt; the first success decides. Failed attempts are not logged.
std::string LookupCdnBase(const std::vector<std::string>& candidates, std::string_view body,
                          std::string_view default_base, const CdnLookupIo& io);

}  // namespace nmb
