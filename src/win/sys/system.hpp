// Small reads of the running system: known folders, registry strings, the own
// module path, locale names, the Windows version.
#pragma once

#include "look/text.hpp"

#include <windows.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nmb::win {

enum class KnownFolderId { LocalAppData, ProgramFiles, ProgramData };

// The known folder's path, or nothing when it cannot be resolved.
std::optional<std::string> KnownFolder(KnownFolderId id);

// The user's temporary folder (GetTempPathW, with its closing backslash), or
// nothing when it cannot be found or is not an absolute path.
std::optional<std::string> TempFolder();

// Creates a folder and every missing parent; true when it exists afterwards.
bool CreateFolderTree(std::string_view path);

// True when the path names an existing file that is not a folder. Links are
// followed: a link to a file counts, a link to a folder or to nothing does not.
bool IsExistingFile(std::string_view path);

// A REG_SZ value read with RegGetValueW into a 1024-byte buffer; nothing on any
// error (missing, another type, too long).
std::optional<std::string> ReadRegistryString(HKEY hive, std::string_view key, std::string_view value);

// The program's own path, or the error text of GetModuleFileNameW.
std::expected<std::wstring, std::string> OwnModulePath();

// GetUserDefaultLocaleName; empty on failure.
std::string UserLocaleName();

// How a locale (the user's when null) writes numbers: its decimal and thousands
// separators, digit grouping and percent pattern; each part that cannot be read
// keeps the en-US form.
NumberFormat LocaleNumberFormat(const wchar_t* locale = nullptr);

// "{major}.{minor}.{build}.0" from RtlGetVersion; empty when it fails.
std::string WindowsVersionText();

// Whether CPUID reports a hypervisor (leaf 1, ECX bit 31).
bool HypervisorPresent();

// An environment variable, or nothing when it is unset or not valid Unicode.
std::optional<std::string> EnvironmentVariable(std::string_view name);

}  // namespace nmb::win
