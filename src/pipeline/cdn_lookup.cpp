/*
 * Asks the cloud hosts for the CDN base and settles on the default when no usable name comes back.
 * CdnCandidates fixes the hosts and their order, CdnLookupBody makes the form body, and
 * LookupCdnBase posts it through the caller's hooks. CdnAnswerFrom turns raw bytes into text, and
 * CdnBaseFromAnswer picks the base out of a reply. Nothing is kept between calls.
 */
#include "pipeline/cdn_lookup.hpp"

#include <variant>

#include "base/format.hpp"
#include "base/text.hpp"
#include "stats/form.hpp"

namespace nmb {

std::vector<std::string> CdnCandidates(const std::optional<std::string>& host_value, std::string_view cloud_base,
                                       std::string_view delegate_base) {
    const std::string_view cloud = TrimTrailing(cloud_base, '/');
    const std::string_view delegate = TrimTrailing(delegate_base, '/');
    std::string_view host;
    if (host_value) host = TrimWhiteSpace(*host_value);
    const std::string_view bare = TrimTrailing(host, '/');
    // Missing and blank host values both leave `host` empty here.
    if (host.empty() || bare == cloud) return {std::string(cloud), std::string(delegate)};
    if (bare == delegate) return {std::string(delegate), std::string(cloud)};
    return {std::string(host)};
}

std::string CdnLookupBody(const RunContext& context) {
    const FormFieldList fields = {
        {"player_version", context.pins.version},
        {"android_image", context.pins.image},
        {"oem", context.tags.oem},
        {"campaign_hash", context.campaign_key},
        {"version_machine_id", ""},
    };
    return FormEncode(fields);
}

std::string CdnLookupUrl(std::string_view candidate) {
    std::string url(TrimTrailing(candidate, '/'));
    url += "/emu_host/get_cdn_host";
    return url;
}

std::expected<std::string, std::string> CdnAnswerFrom(std::string_view url, std::string_view bytes) {
    // The reader may take one byte past the limit so that an oversized answer shows: 65536 bytes
    // pass, 65537 fail.
    if (bytes.size() > kCdnAnswerLimit) return std::unexpected(Format("{}: more than {} bytes", url, kCdnAnswerLimit));
    return Utf8Lossy(bytes);
}

std::string CdnBaseFromAnswer(std::string_view body, std::string_view default_base) {
    if (auto value = JsonField(body, "cdn_base_path")) {
        if (const auto* text = std::get_if<JsonText>(&*value)) {
            const std::string_view trimmed = TrimWhiteSpace(text->value);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    return std::string(default_base);
}

std::string LookupCdnBase(const std::vector<std::string>& candidates, std::string_view body,
                          std::string_view default_base, const CdnLookupIo& io) {
    for (const std::string& candidate : candidates) {
        const std::string url = CdnLookupUrl(candidate);
        for (std::uint32_t attempt = 1; attempt <= kCdnLookupAttempts; ++attempt) {
            auto reply = io.post(url, body);
            if (reply && reply->status >= 200 && reply->status <= 299) {
                // Any 2xx ends the lookup, even when its body names no base: the default is then
                // returned and the next candidate is not asked.
                return CdnBaseFromAnswer(reply->body, default_base);
            }
            // No pause follows the third attempt. Two candidates that fail throughout cost 6 posts
            // and 4 pauses, 4000 ms in all.
            if (attempt < kCdnLookupAttempts && io.pause) io.pause(kCdnLookupPauseMs);
        }
    }
    return std::string(default_base);
}

}  // namespace nmb
