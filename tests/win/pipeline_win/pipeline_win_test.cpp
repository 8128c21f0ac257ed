// The hand-off and the pipeline's file handling against real files under Wine;
// the stand-in full installer plays the full installer.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path.hpp"
#include "pipeline/command_line.hpp"
#include "win/base/wide.hpp"
#include "win/download/paths.hpp"
#include "win/pipeline/download_folder.hpp"
#include "win/pipeline/pipeline.hpp"

namespace nmb::win {
namespace {

// Keeps the messages in arrival order so a test can compare the whole sequence once hand_off has
// returned. There is no lock, so sends from several threads at once would race.
class CollectingSink final : public WorkerMessageSink {
public:
    void send(WorkerMessage message) override { messages.push_back(std::move(message)); }
    std::vector<WorkerMessage> messages;
};

// Only builds a path and creates nothing. The names are fixed, so a run that was cut short can
// leave its files under the same path; the folder tests therefore clear the path before they use
// it.
std::string TempRoot(const char* name) {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetTempPathW(MAX_PATH, buffer);
    return JoinPath(Narrow(std::wstring_view(buffer, n)), name);
}

// True for files and folders alike. Any failed query counts as absent, not just a missing path.
bool Exists(const std::string& path) { return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Makes one level only, so parents have to be made first. The ASSERT inside leaves this helper,
// not the calling test, which carries on after a failure.
void MakeFolder(const std::string& path) { ASSERT_TRUE(::CreateDirectoryW(Wide(path).c_str(), nullptr) || Exists(path)); }

// CREATE_ALWAYS empties a file that already exists, but Windows refuses it on a read-only one, so
// the tests set that attribute after writing. The Win32 call in the body needs its leading ::
// because this function hides it.
void WriteFile(const std::string& path, const std::string& text) {
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

// Reads until a call yields no bytes. A file that cannot be opened gives "<missing>", which a test
// can tell apart from an empty file.
std::string ReadFile(const std::string& path) {
    std::string text;
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    ::CloseHandle(file);
    return text;
}

// The stand-in full installer as a Windows path (the build tree is on Z:).
std::string StandinInstaller() {
    std::string path = "Z:";
    path += NMB_STANDIN_INSTALLER;
    // The macro holds a path with forward slashes: /build/x.exe becomes Z:\build\x.exe.
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// The system's own splitting gives back exactly the arguments the line was built from.
TEST(CommandLine, RoundTripsThroughCommandLineToArgvW) {
    // The hard cases are backslashes next to quotes. "--data-dir=C:\My Data\" needs quotes for its
    // space, and its last backslash must be doubled or it would escape the closing quote; the two
    // at the end of "x y\\" must become four. The empty argument survives only as a pair of
    // quotes, and the last one checks that non-ASCII text comes through both conversions.
    const std::vector<std::string> arguments = {
        "--from-micro",
        "--data-dir=C:\\Nimbra Data\\Nimbra_vanta",
        "--data-dir=C:\\My Data\\",
        "--image-archive=C:\\Data\\",
        "",
        "tab\there",
        "quote \"inside\"",
        "a\\\"b",
        "x y\\\\",
        "--country=US",
        "--campaign-hash=caf\xc3\xa9 42",
    };
    const std::string line = InstallerCommandLine("C:\\Users\\me\\NimbraSetup\\setup.exe", arguments);
    int count = 0;
    // The array and its strings are one block, so the strings are copied into split before the
    // single LocalFree.
    LPWSTR* argv = ::CommandLineToArgvW(Wide(line).c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> split;
    for (int i = 0; i < count; ++i) split.push_back(Narrow(argv[i]));
    ::LocalFree(argv);
    // One more than the arguments, for the program path in front. It has to stop the test on a
    // mismatch, because the next lines use split[0] and begin() + 1.
    ASSERT_EQ(split.size(), arguments.size() + 1) << line;
    EXPECT_EQ(split[0], "C:\\Users\\me\\NimbraSetup\\setup.exe");
    EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), arguments) << line;
}

TEST(RemoveFolderTree, RemovesEverythingInside) {
    const std::string root = TempRoot("nmb-tree");
    // Clears what an earlier run may have left; a missing folder counts as success.
    ASSERT_TRUE(RemoveFolderTree(root));
    MakeFolder(root);
    MakeFolder(JoinPath(root, "a"));
    MakeFolder(JoinPath(JoinPath(root, "a"), "b"));
    WriteFile(JoinPath(JoinPath(JoinPath(root, "a"), "b"), "deep.txt"), "x");
    WriteFile(JoinPath(root, "top.tmp"), "y");
    // DeleteFileW refuses a file with the read-only attribute, so the removal has to deal with
    // that attribute to empty the folder.
    const std::string read_only = JoinPath(root, "ro.txt");
    WriteFile(read_only, "z");
    ::SetFileAttributesW(Wide(read_only).c_str(), FILE_ATTRIBUTE_READONLY);

    auto removed = RemoveFolderTree(root);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(RemoveFolderTree(root));  // already gone: no error
}

// Each folder of the tree stays where it is while it is emptied: nobody can
// move it away and put something else (a link to elsewhere) in its place.
TEST(RemoveFolderTree, AFolderBeingEmptiedCannotBeMovedAway) {
    const std::string root = TempRoot("nmb-pinned");
    ASSERT_TRUE(RemoveFolderTree(root));
    const std::string a = JoinPath(root, "a");
    const std::string b = JoinPath(a, "b");
    MakeFolder(root);
    MakeFolder(a);
    MakeFolder(b);
    WriteFile(JoinPath(b, "deep.txt"), "x");
    WriteFile(JoinPath(root, "top.txt"), "y");

    std::vector<std::string> held, moved;
    // The callback runs for each folder while it is held, and tries to rename it within its own
    // parent. A rename that works is recorded in moved, which must stay empty.
    auto removed = RemoveFolderTree(root, [&](std::string_view folder) {
        const std::string path(folder);
        held.push_back(path);
        if (::MoveFileExW(Wide(path).c_str(), Wide(path + ".moved").c_str(), 0)) moved.push_back(path);
    });
    EXPECT_TRUE(removed) << removed.error();
    // Parents come before their children, so a folder is already pinned when the removal goes down
    // into it.
    EXPECT_EQ(held, (std::vector<std::string>{root, a, b}));
    EXPECT_EQ(moved, std::vector<std::string>{});
    EXPECT_FALSE(Exists(root));
    // Does nothing when the test passes; after a failure it removes the renamed folders so they
    // don't disturb the next run.
    for (const std::string& path : moved) RemoveFolderTree(path + ".moved");
}

TEST(RemoveFolderTree, AFileIsNotAFolder) {
    const std::string file = TempRoot("nmb-not-a-folder.txt");
    WriteFile(file, "x");
    auto removed = RemoveFolderTree(file);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), file + " is not a folder");
    EXPECT_TRUE(Exists(file));
    ::DeleteFileW(Wide(file).c_str());
}

// ---- The download folder, secured before the downloads ---------------------------

std::string CurrentUserSidText() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    // Takes the TOKEN_USER and, behind it, the SID that it points to. A SID is at most 68 bytes,
    // so 256 are enough, and the pointer stays good after the token is closed.
    BYTE buffer[256];
    DWORD size = 0;
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
    ::CloseHandle(token);
    wchar_t* text = nullptr;
    EXPECT_TRUE(::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text));
    std::string out = Narrow(text);
    ::LocalFree(text);
    return out;
}

// Compared as text, so the order of the entries counts too. The user's SID differs between
// accounts and is looked up at run time.
TEST(SecureDownloadFolder, TheDescriptorIsAdministratorsOnlyAndProtected) {
    auto text = DownloadFolderDescriptorText();
    ASSERT_TRUE(text) << text.error();
    // Owner Administrators; protected (nothing inherited from above); SYSTEM and
    // Administrators full control, the user read and execute, all inherited below.
    EXPECT_EQ(*text, "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;" + CurrentUserSidText() + ")");
}

TEST(SecureDownloadFolder, KeepsOnlyWhatItIsTold) {
    const std::string root = TempRoot("nmb-secure");
    ASSERT_TRUE(RemoveFolderTree(root));
    MakeFolder(root);
    MakeFolder(JoinPath(root, "sub"));
    WriteFile(JoinPath(JoinPath(root, "sub"), "inside.txt"), "x");
    const std::string read_only = JoinPath(root, "version.dll");
    WriteFile(read_only, "planted");
    ::SetFileAttributesW(Wide(read_only).c_str(), FILE_ATTRIBUTE_READONLY);
    WriteFile(JoinPath(root, "setup.exe.tmp"), "partial");
    // Begins with a name that is kept, so it would survive if names were matched by their start
    // instead of as a whole.
    WriteFile(JoinPath(root, "setup.exe.tmp.old"), "stale");

    FolderHandles folders;
    // The predicate names the entries to keep. setup.exe does not exist here, which is no error.
    auto secured = SecureDownloadFolder(
        root, [](std::string_view name) { return name == "setup.exe" || name == "setup.exe.tmp"; }, folders);
    ASSERT_TRUE(secured) << secured.error();
    EXPECT_EQ(folders.size(), 1u);
    // A kept file keeps its bytes as well, so a partial download is still there afterwards.
    EXPECT_EQ(ReadFile(JoinPath(root, "setup.exe.tmp")), "partial");
    for (const char* gone : {"sub", "version.dll", "setup.exe.tmp.old"}) EXPECT_FALSE(Exists(JoinPath(root, gone))) << gone;
    // Held: the folder cannot be moved away while the downloads go in.
    EXPECT_FALSE(::MoveFileExW(Wide(root).c_str(), Wide(root + ".moved").c_str(), 0));
    // Lets go of the folder before the cleanup, as the handle still pins it.
    folders.clear();
    ASSERT_TRUE(RemoveFolderTree(root));
}

TEST(SecureDownloadFolder, MakesAMissingFolderAndItsParents) {
    const std::string root = TempRoot("nmb-secure-new");
    ASSERT_TRUE(RemoveFolderTree(root));
    // Only a path so far: root was just removed, so root, a and NimbraSetup are all missing and
    // must be made by the call.
    const std::string folder = JoinPath(JoinPath(root, "a"), "NimbraSetup");
    FolderHandles folders;
    auto secured = SecureDownloadFolder(folder, {}, folders);
    ASSERT_TRUE(secured) << secured.error();
    EXPECT_TRUE(Exists(folder));
    folders.clear();
    ASSERT_TRUE(RemoveFolderTree(root));
}

TEST(SecureDownloadFolder, AFileInItsPlaceIsRefused) {
    const std::string file = TempRoot("nmb-secure-file");
    WriteFile(file, "x");
    FolderHandles folders;
    auto secured = SecureDownloadFolder(file, {}, folders);
    ASSERT_FALSE(secured);
    EXPECT_EQ(secured.error(), file + " is not a folder");
    // A refusal leaves no handle behind for the caller to release.
    EXPECT_TRUE(folders.empty());
    ::DeleteFileW(Wide(file).c_str());
}

TEST(OpenHeldForReading, ShutsOutWritersAndDeletion) {
    const std::string file = TempRoot("nmb-held.bin");
    WriteFile(file, "held bytes");
    {
        auto held = OpenHeldForReading(file);
        ASSERT_TRUE(held) << held.error();
        // This open shares reading and writing, so it would tolerate the held handle; the
        // violation comes from what the held handle itself refuses to share.
        HANDLE writer = ::CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        // Deleting needs every open handle to share deletion, which the held one does not.
        EXPECT_FALSE(::DeleteFileW(Wide(file).c_str()));
        HANDLE reader = ::CreateFileW(Wide(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                      nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);  // other readers are fine
        // Must be closed here, or this reader would itself block the deletion after the block.
        if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
    }
    // Succeeds because held went out of scope and closed its handle.
    EXPECT_TRUE(::DeleteFileW(Wide(file).c_str()));

    auto missing = OpenHeldForReading(file);
    ASSERT_FALSE(missing);
    // Only the start is checked, since the rest of the text is the reason for the failure.
    EXPECT_TRUE(missing.error().starts_with(file + ": ")) << missing.error();
}

// A download folder with the installer in it, an image bundle beside a data
// folder, and the stand-in's record file.
class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = TempRoot("nmb-handoff");
        ASSERT_TRUE(RemoveFolderTree(root));
        MakeFolder(root);
        download_folder = JoinPath(root, "NimbraSetup");
        MakeFolder(download_folder);
        installer = JoinPath(download_folder, "Nimbra-Installer_16.0.3.1018_amd64_native.exe");
        // A copy, because a successful hand-off deletes the download folder with the installer in
        // it.
        ASSERT_TRUE(::CopyFileW(Wide(StandinInstaller()).c_str(), Wide(installer).c_str(), FALSE))
            << StandinInstaller();
        WriteFile(JoinPath(download_folder, "left.tmp"), "partial");
        const std::string data_parent = JoinPath(root, "Nimbra Data");
        MakeFolder(data_parent);
        // Only a path, the folder is not created. Its parent has a space in its name, which makes
        // the command line need quotes.
        data_folder = JoinPath(data_parent, "Nimbra_vanta");
        image_bundle = JoinPath(data_parent, "Baklava64_16.0.3.1018.exe");
        WriteFile(image_bundle, "image bundle");
        record = JoinPath(root, "record.txt");
        ::SetEnvironmentVariableW(L"NMB_STANDIN_RECORD", Wide(record).c_str());
    }
    // A null value removes the variable, so neither setting reaches a later test.
    void TearDown() override {
        ::SetEnvironmentVariableW(L"NMB_STANDIN_RECORD", nullptr);
        ::SetEnvironmentVariableW(L"NMB_STANDIN_EXIT_CODE", nullptr);
        RemoveFolderTree(root);
    }

    std::vector<WorkerMessage> Run(const char* exit_code, const std::string& country, const std::string& campaign) {
        ::SetEnvironmentVariableW(L"NMB_STANDIN_EXIT_CODE", Wide(exit_code).c_str());
        auto installer_handle = OpenHeldForReading(installer);
        auto image_handle = OpenHeldForReading(image_bundle);
        EXPECT_TRUE(installer_handle && image_handle);
        FolderHandles folders;
        EXPECT_TRUE(HoldDownloadFolder(download_folder, folders));
        // The country goes in as a callable, here one that answers at once.
        HandOff what{installer, image_bundle, data_folder, download_folder, campaign, [country] { return country; }};
        CollectingSink sink;
        // The file and folder handles are moved in, so nothing here still holds the files when
        // hand_off comes to delete them.
        hand_off(what, std::move(*installer_handle), std::move(*image_handle), std::move(folders), sink);
        return sink.messages;
    }

    std::string root, download_folder, installer, data_folder, image_bundle, record;
};

TEST_F(HandOffTest, ExitZeroRemovesTheBundleAndTheDownloadFolder) {
    const auto messages = Run("0", "US", "camp123");
    EXPECT_EQ(messages, (std::vector<WorkerMessage>{WorkerMessage::HandedOff(), WorkerMessage::InstallerExited(0)}));
    // An argument with a space is quoted as a whole, option name included, while --country=US
    // stays bare.
    EXPECT_EQ(ReadFile(record), "\"" + installer + "\" --from-micro \"--data-dir=" + data_folder +
                                    "\" \"--image-archive=" + image_bundle + "\" --country=US --campaign-hash=camp123");
    EXPECT_FALSE(Exists(image_bundle));
    EXPECT_FALSE(Exists(download_folder));
}

TEST_F(HandOffTest, AnotherExitCodeKeepsTheBundle) {
    const auto messages = Run("1", "", "");
    EXPECT_EQ(messages, (std::vector<WorkerMessage>{WorkerMessage::HandedOff(), WorkerMessage::InstallerExited(1)}));
    // Without a country and a campaign: exactly three arguments.
    EXPECT_EQ(ReadFile(record), "\"" + installer + "\" --from-micro \"--data-dir=" + data_folder +
                                    "\" \"--image-archive=" + image_bundle + "\"");
    // The bundle goes only after exit code 0, but the download folder goes after a failed install
    // too.
    EXPECT_TRUE(Exists(image_bundle));
    EXPECT_FALSE(Exists(download_folder));
}

TEST_F(HandOffTest, NegativeExitCodesArePassedOn) {
    // Windows carries exit codes as unsigned 32-bit values, so -5 travels as 4294967291 and has to
    // come back signed.
    EXPECT_EQ(Run("-5", "", "").back(), WorkerMessage::InstallerExited(-5));
    EXPECT_TRUE(Exists(image_bundle));
}

TEST_F(HandOffTest, ALaunchFailureDeletesNothing) {
    // Replaces the copied program with plain text, so starting it fails.
    WriteFile(installer, "this is not a program");
    const auto messages = Run("0", "US", "");
    // LaunchFailed comes alone, with no HandedOff before it.
    EXPECT_EQ(messages, (std::vector<WorkerMessage>{WorkerMessage::LaunchFailed()}));
    EXPECT_EQ(ReadFile(record), "<missing>");
    EXPECT_TRUE(Exists(image_bundle));
    EXPECT_TRUE(Exists(installer));
}

}  // namespace
}  // namespace nmb::win
