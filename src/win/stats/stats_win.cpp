/*
 * Connects the portable statistics code to Windows. WindowsStatsPlatform fills a StatsPlatform
 * with callbacks for transport, log reading, thread naming, failure reports and the clock, and
 * StartStats passes it on together with the values. The host override is read separately from the
 * user's registry.
 */
#include "win/stats/stats_win.hpp"

#include <utility>

#include "base/format.hpp"
#include "base/text.hpp"
#include "win/base/error.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "win/http/http.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {

namespace {

// SetThreadDescription is missing before Windows 10 1607, so it is looked up.
void NameThisThread(const wchar_t* name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    // A missing module or function just leaves the thread unnamed.
    if (!kernel) return;
    auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
    if (set) set(::GetCurrentThread(), name);
}

}  // namespace

std::expected<std::string, std::string> ReadSharedFile(const std::string& path) {
    // All three sharing flags are needed to open a log that is still being written; without
    // FILE_SHARE_WRITE the open fails while a writer has the file open.
    UniqueFile file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::unexpected(Format("{}: {}", path, LastSystemErrorText()));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            // An error part way through discards what was read so far, so a caller never takes a
            // partial file for a whole one.
            return std::unexpected(Format("{}: {}", path, LastSystemErrorText()));
        }
        // A successful read of zero bytes marks the end of the file. Data appended while the loop
        // runs is therefore still picked up.
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

StatsPlatform WindowsStatsPlatform() {
    StatsPlatform platform;
    platform.open_transport = [] { return OpenHttpTransport(); };
    platform.read_log = [](const std::string& path) { return ReadSharedFile(path); };
    platform.name_thread = [] { NameThisThread(L"stats"); };
    // A failure on the statistics thread has no source position, so it is reported as an unknown
    // file at 0:0 with its text as the message.
    platform.thread_failed = [](const std::string& what) { ReportUnhandledFailure("<unknown>", 0, 0, what); };
    platform.now = [] { return StatsClock::now(); };
    platform.bases = BuildStatsBases();
    return platform;
}

void StartStats(StatsValues values) { nmb::StartStats(std::move(values), WindowsStatsPlatform()); }

std::optional<std::string> ReadStatsHostOverride() {
    std::optional<std::string> host = ReadRegistryString(HKEY_CURRENT_USER, "Software\\Nimbra_vanta", "Host");
    if (!host) return std::nullopt;
    std::string_view trimmed = TrimWhiteSpace(*host);
    if (trimmed.empty()) return std::nullopt;
    // The trimmed view points into the local host, so the text is copied before that goes away.
    return std::string(trimmed);
}

}  // namespace nmb::win
