// What the log says about a request that failed on the secure channel: the
// causes named by the platform's secure-failure flags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nmb {

// The flag bits of WinHTTP's secure-failure notification.
namespace secure_flag {
inline constexpr std::uint32_t kRevocationUnknown = 0x00000001;  // CERT_REV_FAILED
inline constexpr std::uint32_t kInvalidCert = 0x00000002;        // INVALID_CERT
inline constexpr std::uint32_t kRevoked = 0x00000004;            // CERT_REVOKED
inline constexpr std::uint32_t kUntrustedRoot = 0x00000008;      // INVALID_CA
inline constexpr std::uint32_t kWrongName = 0x00000010;          // CERT_CN_INVALID
inline constexpr std::uint32_t kDate = 0x00000020;               // CERT_DATE_INVALID
inline constexpr std::uint32_t kWrongUsage = 0x00000040;         // CERT_WRONG_USAGE
inline constexpr std::uint32_t kChannelError = 0x80000000;       // SECURITY_CHANNEL_ERROR
}  // namespace secure_flag

// True for the WinHTTP error codes of a failed secure channel: the channel
// error itself (12157), the secure failure (12175) and the specific
// certificate errors (12037, 12038, 12045, 12057, 12169, 12170, 12179).
bool IsSecureChannelError(std::uint32_t code);

// True for a request error text ("{step} failed: os error {code}") whose code is
// such a secure-channel error: a bad certificate does not get better by waiting,
// so the download engine does not keep retrying it.
bool IsSecureChannelErrorText(std::string_view error);

// The line logged after such a failure. With flags: "secure channel failure:
// {causes} (flags {:#x})", the causes joined by ", " in the order: expired or
// not yet valid, wrong name, untrusted or unknown root, revoked, revocation
// unknown, wrong usage, other. Without flags (the platform gave none):
// "secure channel failure: no cause given, the system reported no
// secure-failure flags (os error {})".
std::string SecureFailureLine(std::uint32_t flags, std::uint32_t error_code);

}  // namespace nmb
