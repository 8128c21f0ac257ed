/*
 * Wraps the Windows calls the rest of the program uses for folders, files, the registry, the
 * locale, the Windows version and the environment. Text enters and leaves as narrow strings
 * through Wide and Narrow, except for OwnModulePath, which stays wide. Most failures come back as
 * an empty optional, an empty string or false, so a caller learns that a fact is missing but not
 * why. Much of the care goes into lengths, since some calls count the terminating null and others
 * do not.
 */
#include "win/sys/system.hpp"

#include <cpuid.h>
#include <shlobj.h>
#include <winternl.h>

#include <vector>

#include "win/base/error.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"

namespace nmb::win {

std::optional<std::string> KnownFolder(KnownFolderId id) {
    // Any id other than the two tested below means the local application data folder.
    const KNOWNFOLDERID* folder = &FOLDERID_LocalAppData;
    if (id == KnownFolderId::ProgramFiles) folder = &FOLDERID_ProgramFiles;
    if (id == KnownFolderId::ProgramData) folder = &FOLDERID_ProgramData;
    PWSTR path = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(*folder, 0, nullptr, &path);
    std::optional<std::string> result;
    if (SUCCEEDED(hr) && path) result = Narrow(path);
    ::CoTaskMemFree(path);
    return result;
}

std::optional<std::string> TempFolder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    // On success the length excludes the null and is at most MAX_PATH. A larger number is the size
    // a bigger buffer would need, and then the buffer holds no path.
    if (length == 0 || length > MAX_PATH) return std::nullopt;
    const std::wstring_view path(buffer, length);
    const bool drive = path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
    const bool unc = path.size() >= 3 && path.substr(0, 2) == L"\\\\";
    if (!drive && !unc) return std::nullopt;
    return Narrow(path);
}

bool CreateFolderTree(std::string_view path) {
    std::wstring wide = Wide(path);
    // Create each prefix that ends before a separator, then the whole path.
    for (std::size_t i = 3; i < wide.size(); ++i) {
        // Starting at 3 skips the root's separator: C:\a\b creates C:\a here and the whole path
        // after the loop.
        if (wide[i] == L'\\' || wide[i] == L'/') {
            std::wstring prefix = wide.substr(0, i);
            ::CreateDirectoryW(prefix.c_str(), nullptr);
        }
    }
    ::CreateDirectoryW(wide.c_str(), nullptr);
    // The results of the creations are ignored because existing folders make them fail. What
    // counts is that a folder is there at the end; a file of that name gives false.
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsExistingFile(std::string_view path) {
    // GetFileAttributesW would describe a link itself; opening the path for its
    // attributes only reaches the target (and ignores other openers' sharing).
    UniqueFile file(::CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return false;
    // FILE_FLAG_BACKUP_SEMANTICS lets folders open as well, so they are sorted out here.
    return !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::string> ReadRegistryString(HKEY hive, std::string_view key, std::string_view value) {
    wchar_t buffer[512];
    DWORD size = sizeof buffer;
    LSTATUS status = ::RegGetValueW(hive, Wide(key).c_str(), Wide(value).c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
    // Text of more than 511 characters does not fit the buffer and reads as missing, like a value
    // of the wrong type.
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The size is in bytes and includes the null: "1.2" gives 8, so 8 / 2 - 1 = 3 characters.
    std::size_t units = size >= 2 ? size / 2 - 1 : 0;
    return Narrow(std::wstring_view(buffer, units));
}

std::expected<std::wstring, std::string> OwnModulePath() {
    std::vector<wchar_t> buffer(512);
    for (;;) {
        ::SetLastError(0);
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        DWORD error = ::GetLastError();
        if (n == 0 && error != 0) return std::unexpected(OsErrorText("GetModuleFileNameW", error));
        // A path that does not fit is cut to the buffer's size and marked by this error, so the
        // buffer doubles from 512 to 1024 and so on. The limit keeps the doubled size within a
        // DWORD.
        if (n == buffer.size() && error == ERROR_INSUFFICIENT_BUFFER && buffer.size() < 0xFFFFFFFFu / 2) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return std::wstring(buffer.data(), n);
    }
}

std::string UserLocaleName() {
    wchar_t buffer[LOCALE_NAME_MAX_LENGTH];
    int n = ::GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
    // The count includes the null: en-US gives 6. Zero is a failure and 1 an empty name.
    if (n <= 1) return {};
    return Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

namespace {

// A locale text; empty when the locale has it empty, nothing when unreadable.
std::optional<std::string> LocaleText(const wchar_t* locale, LCTYPE type) {
    wchar_t buffer[16];
    const int n = ::GetLocaleInfoEx(locale, type, buffer, 16);
    if (n < 1) return std::nullopt;
    return Narrow(std::wstring_view(buffer, static_cast<std::size_t>(n - 1)));
}

}  // namespace

NumberFormat LocaleNumberFormat(const wchar_t* locale) {
    NumberFormat format;
    // An empty decimal separator is ignored, and whatever cannot be read keeps the default of
    // NumberFormat.
    if (auto decimal = LocaleText(locale, LOCALE_SDECIMAL); decimal && !decimal->empty()) format.decimal = *decimal;
    // An empty thousands separator is a real choice of the user (no grouping).
    if (auto group = LocaleText(locale, LOCALE_STHOUSAND)) format.group = *group;
    if (auto grouping = LocaleText(locale, LOCALE_SGROUPING)) ParseGrouping(*grouping, format);
    DWORD pattern = 1;
    // LOCALE_RETURN_NUMBER writes a DWORD into the text buffer, whose size is given in characters:
    // 4 / 2 = 2.
    if (::GetLocaleInfoEx(locale, LOCALE_IPOSITIVEPERCENT | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&pattern),
                          sizeof pattern / sizeof(wchar_t)) > 0) {
        format.percent_pattern = static_cast<int>(pattern);
    }
    return format;
}

std::string WindowsVersionText() {
    using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    // RtlGetVersion reports the real version, while GetVersionEx answers according to the
    // program's manifest.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto get_version = ntdll ? reinterpret_cast<RtlGetVersionFn>(
                                   reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
                             : nullptr;
    RTL_OSVERSIONINFOW info{};
    // RtlGetVersion needs the size filled in before the call.
    info.dwOSVersionInfoSize = sizeof info;
    if (!get_version || get_version(&info) != 0) return {};
    return Format("{}.{}.{}.0", static_cast<unsigned long>(info.dwMajorVersion),
                  static_cast<unsigned long>(info.dwMinorVersion), static_cast<unsigned long>(info.dwBuildNumber));
}

bool HypervisorPresent() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // Bit 31 of ECX in CPUID leaf 1 is zero on real processors and set by hypervisors that
    // announce themselves.
    return (ecx >> 31) & 1u;
}

std::optional<std::string> EnvironmentVariable(std::string_view name) {
    std::wstring wide_name = Wide(name);
    // With no buffer the call returns the size including the null, while the second call returns
    // the length without it: "de" gives 3, then 2.
    DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring buffer(needed, L'\0');
    DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
    // Zero covers a variable that is set but empty; needed or more means that the value grew
    // between the two calls.
    if (n == 0 || n >= needed) return std::nullopt;
    buffer.resize(n);
    return NarrowStrict(buffer);
}

}  // namespace nmb::win
