// Start-up reads on the real registry and file system of a fresh Wine prefix.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/language.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"
#include "win/run/startup.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {
namespace {

// SetValue writes under this wide path, and Read spells the same path again in narrow text. The
// two must stay equal, or each Read would look in a key that was never filled.
constexpr wchar_t kKey[] = L"Software\\NimbraTest";

// Takes raw bytes and a type, so a test can store what SetString can't, such as a DWORD or broken
// UTF-16. A failed ASSERT leaves this helper only; the calling test goes on.
void SetValue(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Closes the key on every way out, including the early return of the ASSERT below.
    UniqueRegKey owned(key);
    ASSERT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void SetString(const wchar_t* name, std::wstring_view text) {
    std::wstring value(text);
    // REG_SZ sizes are in bytes and count the terminator: "16.0.3.1018" has 11 characters, so (11
    // + 1) x 2 = 24 bytes.
    SetValue(name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// An empty optional means no usable string; a stored empty string comes back as "", and the test
// tells the two apart.
std::optional<std::string> Read(std::string_view name) {
    return ReadRegistryString(HKEY_CURRENT_USER, "Software\\NimbraTest", name);
}

TEST(Registry, StringValues) {
    SetString(L"plain", L"16.0.3.1018");
    SetString(L"empty", L"");
    SetString(L"unicode", L"C:\\Donn\u00e9es\\\u6570\u636e");
    // The limit from both sides: 511 characters and a terminator fill 512 wide characters and are
    // read whole. One character more gives no value at all, not a shortened one.
    SetString(L"longest", std::wstring(511, L'x'));
    SetString(L"too_long", std::wstring(512, L'x'));
    // 0xD800 opens a surrogate pair that 'b' can't complete. The reader puts U+FFFD in its place,
    // the bytes EF BF BD in UTF-8, and keeps the letters around it.
    const wchar_t lone[] = {L'a', 0xD800, L'b', 0};
    SetValue(L"surrogate", REG_SZ, lone, sizeof lone);
    DWORD number = 7;
    SetValue(L"dword", REG_DWORD, &number, sizeof number);

    EXPECT_EQ(Read("plain"), "16.0.3.1018");
    EXPECT_EQ(Read("empty"), "");
    // The literal is split after \xa9 because a hex escape takes in every hex digit that follows,
    // and the next letter, 'e', is one.
    EXPECT_EQ(Read("unicode"), "C:\\Donn\xc3\xa9" "es\\\xe6\x95\xb0\xe6\x8d\xae");
    EXPECT_EQ(Read("longest"), std::string(511, 'x'));
    EXPECT_EQ(Read("too_long"), std::nullopt);
    EXPECT_EQ(Read("surrogate"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(Read("dword"), std::nullopt);
    EXPECT_EQ(Read("missing"), std::nullopt);
}

// Both calls run on one thread, where a wait on a mutex it already owns would succeed.
// HeldByAnother therefore can't come from such a wait.
TEST(Lock, SecondAcquireSeesTheFirst) {
    LockOutcome first = AcquireInstanceLock("Global\\NimbraTestLock");
    ASSERT_EQ(first.kind, LockOutcome::Kind::Held);
    EXPECT_TRUE(first.mutex);
    LockOutcome second = AcquireInstanceLock("Global\\NimbraTestLock");
    EXPECT_EQ(second.kind, LockOutcome::Kind::HeldByAnother);
    EXPECT_FALSE(second.mutex);
    // A named mutex exists until its last handle closes. The third acquire gets Held only because
    // this was the last one, so the refused second attempt must not have kept a handle.
    first.mutex.reset();
    EXPECT_EQ(AcquireInstanceLock("Global\\NimbraTestLock").kind, LockOutcome::Kind::Held);

    // Another kind of object under the name: neither held nor free.
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, L"Global\\NimbraTestEvent"));
    // Events and mutexes share one namespace, so creating a mutex under an event's name fails with
    // ERROR_INVALID_HANDLE.
    LockOutcome other = AcquireInstanceLock("Global\\NimbraTestEvent");
    EXPECT_EQ(other.kind, LockOutcome::Kind::Unavailable);
    EXPECT_EQ(other.error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A copy with other rights than the first is refused the first one's mutex
// (access denied); that mutex is still held by another copy.
TEST(Lock, DeniedAccessCountsAsHeldByAnother) {
    constexpr wchar_t kName[] = L"Global\\NimbraTestDeniedLock";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // One ACE: deny everyone every right.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;WD)", SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The creator gets a usable handle whatever the descriptor says; the deny entry acts on later
    // opens by name. The descriptor is needed only during this call and can be freed after it.
    UniqueHandle first(::CreateMutexW(&attributes, FALSE, kName));
    ::LocalFree(descriptor);
    ASSERT_TRUE(first);
    // The fixture holds: opening the mutex by its name is refused.
    HANDLE again = ::CreateMutexW(nullptr, FALSE, kName);
    // Read at once, since CloseHandle or an assertion could change the thread's last error.
    const DWORD error = ::GetLastError();
    if (again) ::CloseHandle(again);
    ASSERT_EQ(again, nullptr);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    LockOutcome second = AcquireInstanceLock(Narrow(kName));
    EXPECT_EQ(second.kind, LockOutcome::Kind::HeldByAnother);
    EXPECT_FALSE(second.mutex);
}

TEST(RunLog, LinesFromManyThreadsStayWhole) {
    LogLine("dropped: no file yet");
    std::optional<std::string> path = OpenRunLog();
    ASSERT_TRUE(path);
    std::vector<std::thread> threads;
    // 8 threads x 200 lines give the 1600 counted below. Each message ends in 100 copies of its
    // thread's own letter, so text mixed in from another thread shows up.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) LogLine("thread " + std::to_string(t) + " line " + std::to_string(i) + " " + std::string(100, 'a' + t));
        });
    }
    for (auto& thread : threads) thread.join();
    LogLine("two\nlines");

    // The file can be read while the run goes on.
    UniqueFile file(::CreateFileW(Wide(*path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    // One read is enough: a worker line takes about 132 bytes, so 1600 of them come to some 211
    // KB, well under this 1 MiB buffer.
    std::string text(1 << 20, '\0');
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr));
    text.resize(got);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        // The second half of "two\nlines" carries no time stamp, so the column checks below don't
        // apply to it.
        if (line == "lines") continue;
        // The prefix is 13 characters wide, as in "12:34:56.789 ", so the message starts at index
        // 13.
        ASSERT_GE(line.size(), 13u) << line;
        EXPECT_EQ(line[2], ':');
        EXPECT_EQ(line[8], '.');
        EXPECT_EQ(line[12], ' ');
        std::string message = line.substr(13);
        if (message.starts_with("thread ")) {
            // "thread " is 7 characters long, so index 7 holds the thread number. This works only
            // while the numbers have one digit.
            int t = message[7] - '0';
            EXPECT_EQ(message.substr(message.size() - 100), std::string(100, 'a' + t)) << line;
            ++count;
        }
    }
    EXPECT_EQ(count, 1600);
    EXPECT_NE(text.find(" two\nlines\n"), std::string::npos);
}

TEST(System, KnownFoldersAndVersion) {
    EXPECT_TRUE(KnownFolder(KnownFolderId::LocalAppData));
    EXPECT_TRUE(KnownFolder(KnownFolderId::ProgramFiles));
    EXPECT_TRUE(KnownFolder(KnownFolderId::ProgramData));
    std::string version = WindowsVersionText();
    // Four parts with a last part of 0, in the shape of "10.0.19045.0".
    EXPECT_TRUE(version.ends_with(".0")) << version;
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
}

}  // namespace
}  // namespace nmb::win

namespace nmb::win {
namespace {

TEST(Language, HostLocaleVariableWinsWhenSetAndNotEmpty) {
    // Worked out with the same lookup the fallback is expected to use, so the test doesn't depend
    // on the locale of the machine.
    const std::size_t from_user_locale = LanguageForLocale(UserLocaleName());
    // The underscore and the encoding suffix of zh_TW.UTF-8 make no difference to the result. The
    // sr-Latn-RS@latin row expects index 0 rather than the user's locale: a value that is set is
    // not passed over.
    struct Case {
        const wchar_t* value;  // nullptr: unset
        std::size_t expected;
    } cases[] = {
        {L"ja", LanguageForLocale("ja-JP")},
        {L"zh_TW.UTF-8", LanguageForLocale("zh-TW")},
        {L"sr-Latn-RS@latin", 0},
        {L"", from_user_locale},
        {nullptr, from_user_locale},
    };
    for (const Case& c : cases) {
        // A null value removes the variable, which is how the last row gets its unset state.
        ASSERT_TRUE(::SetEnvironmentVariableW(L"NMB_HOST_LOCALE", c.value));
        EXPECT_EQ(ChooseLanguage(), c.expected) << (c.value ? Narrow(c.value) : "<unset>");
    }
    ::SetEnvironmentVariableW(L"NMB_HOST_LOCALE", nullptr);
}

}  // namespace
}  // namespace nmb::win
