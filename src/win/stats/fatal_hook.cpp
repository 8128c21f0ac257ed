#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "base/fatal.hpp"
#include "base/format.hpp"
#include "base/thread.hpp"
#include "stats/failure.hpp"
#include "win/run/run_log.hpp"
#include "win/stats/stats_win.hpp"

namespace nmb::win {

namespace {

constexpr char kUnknownFile[] = "<unknown>";

std::terminate_handler g_previous_terminate = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
Once g_installed;

// One report per process: a second failing thread waits for the first report
// and then sends nothing; a failure inside the report itself sends nothing.
Lock g_report_mutex;
bool g_reported = false;
thread_local bool t_reporting = false;

void WriteStandardError(const std::string& text) {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// How long a faulting thread waits for its report. Long enough for a report
// over a slow network; bounded, so that a report stuck on a lock the faulting
// thread held (the heap's, the statistics context's) cannot keep an elevated
// process hanging: the process then ends without it.
constexpr DWORD kReportWaitMs = 180'000;

struct FaultReport {
    std::optional<std::string> message;
};

DWORD WINAPI ReportFault(void* parameter) {
    auto* report = static_cast<FaultReport*>(parameter);
    ReportUnhandledFailure(kUnknownFile, 0, 0, report->message);
    return 0;
}

// The codes GCC's unwinder raises for C++ exceptions pass through to the C++ runtime.
bool IsCxxUnwindCode(DWORD code) { return (code & 0xF0FFFFFFu) == 0x20474343u; }

void TerminateHook() {
    std::optional<FatalErrorInfo> fatal = TakeFatalError();
    if (!fatal) {
        fatal.emplace();
        fatal->file = kUnknownFile;
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                fatal->message = Format("uncaught exception: {}", error.what());
            } catch (...) {
                fatal->message = "uncaught exception";
            }
        }
    }
    ReportUnhandledFailure(fatal->file, fatal->line, fatal->column, fatal->message);
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

LONG WINAPI UnhandledFilter(EXCEPTION_POINTERS* info) {
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    if (!IsCxxUnwindCode(code)) {
        const auto address = reinterpret_cast<std::uintptr_t>(info && info->ExceptionRecord
                                                                  ? info->ExceptionRecord->ExceptionAddress
                                                                  : nullptr);
        // A fault inside the report itself sends nothing more.
        if (!t_reporting) {
            // Never freed: after a timed-out wait the reporter may still read it.
            auto* report = new FaultReport;
            report->message = Format("exception {:#x} at {:#x}", static_cast<unsigned long>(code),
                                    static_cast<std::uint64_t>(address));
            // This thread stops here for good, maybe holding the run log's lock;
            // the report must not wait for it.
            RunLogThreadStopped(::GetCurrentThreadId());
            // The failing thread may have no stack left (a stack overflow), so the
            // report runs on a fresh thread while this one waits, for a bounded time.
            if (HANDLE reporter = ::CreateThread(nullptr, 0, ReportFault, report, 0, nullptr)) {
                ::WaitForSingleObject(reporter, kReportWaitMs);
                ::CloseHandle(reporter);
            }
        }
    }
    if (g_previous_filter) return g_previous_filter(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void ReportUnhandledFailure(std::string_view file, std::uint32_t line, std::uint32_t column,
                            const std::optional<std::string>& message) {
    const std::string text = PanicText(file, line, column, message);
    // The platform's own report goes out after ours (its terminate handler ends the
    // process), so the text is written to the error stream here first.
    WriteStandardError(Format("thread panicked: {}\n", text));
    if (t_reporting) return;
    t_reporting = true;
    Locked held(g_report_mutex);
    if (g_reported) return;
    g_reported = true;

    StatsContext* context = CurrentStats();
    if (!context) return;
    if (!context->platform().open_transport) return;
    auto transport = context->platform().open_transport();
    if (!transport) {
        context->Log(Format("stats: {}", transport.error()));
        return;
    }
    const std::string host = context->AwaitStatsHost(HostWait::AtMost10Seconds);
    const std::uint64_t elapsed = context->ElapsedMs();
    context->SendEvent(**transport, host, UnhandledFailureStat(text), elapsed);
}

void InstallFatalErrorHook() {
    g_installed.Run([] {
        g_previous_terminate = std::set_terminate(TerminateHook);
        g_previous_filter = ::SetUnhandledExceptionFilter(UnhandledFilter);
    });
}

}  // namespace nmb::win
