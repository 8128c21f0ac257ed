// MD5 and SHA-256 of files through CNG, streamed through one 1 MiB buffer.
#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "net/digest_types.hpp"

namespace nmb::win {

// Hashes from the handle's current position to the end of the file and leaves
// the position there; the handle stays open. Gives lowercase hex, or
// "{call} failed: NTSTATUS {:#x}" / the system text of a failed read.
std::expected<std::string, std::string> file_digest(DigestKind kind, HANDLE file);

// Opens `path` for reading with full sharing (links followed), hashes it and
// compares the text exactly. Errors are the system text of the open or the
// file_digest error, without the path (callers add it).
std::expected<bool, std::string> file_matches(std::string_view path, DigestKind kind, std::string_view expected);

}  // namespace nmb::win
