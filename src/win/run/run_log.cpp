#include "win/run/run_log.hpp"

#include <windows.h>

#include <atomic>

#include "base/path.hpp"
#include "base/thread.hpp"
#include "run/log_format.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {

namespace {

struct RunLog {
    Lock lock;
    UniqueFile file;
    std::atomic<DWORD> holder{0};  // the thread inside `lock`, 0 when none
};

// A thread that faulted and will never let go of what it holds.
std::atomic<DWORD> g_stopped_thread{0};

// The log's lock, with its holder recorded.
class HeldLog {
public:
    explicit HeldLog(RunLog& log) : log_(log), guard_(log.lock) { log_.holder = ::GetCurrentThreadId(); }
    ~HeldLog() { log_.holder = 0; }
    HeldLog(const HeldLog&) = delete;
    HeldLog& operator=(const HeldLog&) = delete;

private:
    RunLog& log_;
    Locked guard_;
};

RunLog& TheLog() {
    // Never destroyed: threads may still log while the process exits.
    static RunLog* log = new RunLog;
    return *log;
}

LocalTime Now() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

}  // namespace

std::optional<std::string> OpenRunLog() {
    std::optional<std::string> local = KnownFolder(KnownFolderId::LocalAppData);
    if (!local) return std::nullopt;
    std::string folder = JoinPath(JoinPath(*local, "Nimbra_vanta"), "logs");
    if (!CreateFolderTree(folder)) return std::nullopt;
    std::string path = JoinPath(folder, RunLogFileName(Now(), ::GetCurrentProcessId()));
    UniqueFile file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    RunLog& log = TheLog();
    HeldLog held(log);
    log.file = std::move(file);
    return path;
}

void LogLine(std::string_view text) {
    std::string line = RunLogLine(Now(), text);
    RunLog& log = TheLog();
    // The stopped thread is frozen, so what `holder` says of it stays true.
    const DWORD stopped = g_stopped_thread.load();
    if (stopped != 0 && log.holder.load() == stopped) return;
    HeldLog held(log);
    if (!log.file) return;
    // Unbuffered: the line reaches the system at once, so it survives a crash.
    DWORD written = 0;
    ::WriteFile(log.file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void RunLogThreadStopped(unsigned long thread_id) { g_stopped_thread = static_cast<DWORD>(thread_id); }

void WithRunLogLocked(const std::function<void()>& action) {
    HeldLog held(TheLog());
    action();
}

}  // namespace nmb::win
