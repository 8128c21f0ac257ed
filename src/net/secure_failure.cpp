/*
 * Recognises the WinHTTP error codes that mean a failed secure channel, as a number or at the end
 * of an error text, and puts the reported failure flags into one readable line. The text form only
 * extracts the number and leaves the verdict to IsSecureChannelError, so both forms accept the
 * same codes.
 */
#include "net/secure_failure.hpp"

#include "base/format.hpp"
#include "base/text.hpp"

namespace nmb {

bool IsSecureChannelError(std::uint32_t code) {
    switch (code) {
        case 12037:  // ERROR_WINHTTP_SECURE_CERT_DATE_INVALID
        case 12038:  // ERROR_WINHTTP_SECURE_CERT_CN_INVALID
        case 12045:  // ERROR_WINHTTP_SECURE_INVALID_CA
        case 12057:  // ERROR_WINHTTP_SECURE_CERT_REV_FAILED
        case 12157:  // ERROR_WINHTTP_SECURE_CHANNEL_ERROR
        case 12169:  // ERROR_WINHTTP_SECURE_INVALID_CERT
        case 12170:  // ERROR_WINHTTP_SECURE_CERT_REVOKED
        case 12175:  // ERROR_WINHTTP_SECURE_FAILURE
        case 12179:  // ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE
            return true;
        default:
            return false;
    }
}

bool IsSecureChannelErrorText(std::string_view error) {
    constexpr std::string_view kMarker = " failed: os error ";
    // The last marker counts, so an error text that quotes another is judged by its final code.
    // Text ending in " failed: os error 12175" gives true.
    const std::size_t at = error.rfind(kMarker);
    if (at == std::string_view::npos) return false;
    auto code = ParseU32(error.substr(at + kMarker.size()));
    return code && IsSecureChannelError(*code);
}

std::string SecureFailureLine(std::uint32_t flags, std::uint32_t error_code) {
    if (flags == 0) {
        return Format("secure channel failure: no cause given, the system reported no secure-failure flags (os error {})",
                      error_code);
    }
    using namespace secure_flag;
    // This mask must hold the same bits as the table below: a bit only in the table would also be
    // reported as "other", and one only in the mask would get no name.
    constexpr std::uint32_t kNamed = kDate | kWrongName | kUntrustedRoot | kRevoked | kRevocationUnknown | kWrongUsage;
    const std::pair<std::uint32_t, const char*> causes[] = {
        {kDate, "expired or not yet valid"},  {kWrongName, "wrong name"},
        {kUntrustedRoot, "untrusted or unknown root"}, {kRevoked, "revoked"},
        {kRevocationUnknown, "revocation unknown"}, {kWrongUsage, "wrong usage"},
    };
    std::string text;
    for (const auto& [bit, name] : causes) {
        if ((flags & bit) == 0) continue;
        if (!text.empty()) text += ", ";
        text += name;
    }
    // Bits outside the mask share one "other"; the hex flags in the line still show which they
    // were.
    if ((flags & ~kNamed) != 0) text += text.empty() ? "other" : ", other";
    return Format("secure channel failure: {} (flags {:#x})", text, flags);
}

}  // namespace nmb
