/*
 * Runs the machine identity code on the real registry: where the two ids are read from, when new
 * ones are made, and what gets written back. The fixture clears the primary key and both fallback
 * keys before each test, and a test then plants values, loads the identity and compares the result
 * with what the registry holds. The primary key is the one that receives ids; the fallbacks only
 * supply a machine id. A run log shared by the whole program shows the failures that the returned
 * ids don't reveal. The last tests check the stored format and the id generator by themselves.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "stats/identity.hpp"
#include "win/base/handle.hpp"
#include "win/base/wide.hpp"
#include "win/run/run_log.hpp"
#include "win/stats/stats_win.hpp"
#include "win/sys/system.hpp"

namespace nmb::win {
namespace {

constexpr char kPrimary[] = "Software\\NimbraInstaller_vanta";
// Used under both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, which are two separate fallback
// places.
constexpr char kFallback[] = "Software\\NimbraInstaller";
constexpr char kVersion[] = "16.0.3.1018";
// Has to end in the text of kVersion, because the version id is stored under a name built from the
// product version.
constexpr char kVersionValue[] = "VersionMachineId_16.0.3.1018";
// In the accepted form: lower case, no braces, and a 4 at the start of the third group. The
// damaged values below each break one such point.
constexpr char kValid[] = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
constexpr char kOther[] = "11111111-2222-4333-8444-555555555555";

// The run log of this test program, so the identity's log lines can be checked.
const std::optional<std::string>& LogPath() {
    // A static local, so the log is opened once, at the first call, and all tests share it.
    static const std::optional<std::string> path = OpenRunLog();
    return path;
}

// Reads the file anew at each call and returns everything logged since the program started, lines
// of earlier tests included.
std::string LogText() {
    if (!LogPath()) return {};
    return ReadSharedFile(*LogPath()).value_or("");
}

// Stores through the same writer the identity code is tested with, so a planted value has the
// format of a real one.
void SetString(HKEY root, const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_TRUE(WriteIdentityValue(root, key, name, value));
}

std::optional<std::string> Get(HKEY root, const std::string& key, const std::string& name) {
    return ReadRegistryString(root, key, name);
}

// Watches a key for value changes: Changed() tells whether any value was set since.
class KeyWatch {
public:
    // Arms a single asynchronous notice for the key itself, not its subkeys; setting or deleting a
    // value fires it. It is not armed again, so one object reports one change. If the key can't be
    // opened, armed() is false, and a test must check that before it trusts a false from
    // Changed().
    KeyWatch(HKEY root, const std::string& key) : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        HKEY raw = nullptr;
        if (::RegOpenKeyExW(root, Wide(key).c_str(), 0, KEY_NOTIFY, &raw) == ERROR_SUCCESS) key_.reset(raw);
        armed_ = key_ && ::RegNotifyChangeKeyValue(key_.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_.get(),
                                                   TRUE) == ERROR_SUCCESS;
    }
    bool armed() const { return armed_; }
    // Waits up to 200 ms for the notice, so a false answer costs that long. The event is
    // manual-reset and stays set, so later calls also return true.
    bool Changed() const { return ::WaitForSingleObject(event_.get(), 200) == WAIT_OBJECT_0; }

private:
    // Declared before the key so that it is destroyed after it: closing a watched key signals the
    // event, which must still exist then.
    UniqueHandle event_;
    UniqueRegKey key_;
    bool armed_ = false;
};

class Identity : public ::testing::Test {
protected:
    // Tests also call this halfway through to start again from empty keys. Results are ignored
    // because a key that isn't there is the normal case.
    void SetUp() override {
        LogPath();
        for (auto [root, key] : {std::pair{HKEY_LOCAL_MACHINE, kPrimary}, std::pair{HKEY_LOCAL_MACHINE, kFallback},
                                 std::pair{HKEY_CURRENT_USER, kFallback}}) {
            ::RegDeleteTreeW(root, Wide(key).c_str());
            ::RegDeleteKeyW(root, Wide(key).c_str());
        }
    }
    MachineIdentity Load(const std::string& version = kVersion) { return LoadMachineIdentity(version); }
};

TEST_F(Identity, FirstRunMakesAndStoresBothIds) {
    MachineIdentity id = Load();
    EXPECT_TRUE(IsIdentityText(id.machine_id));
    EXPECT_TRUE(IsIdentityText(id.version_machine_id));
    EXPECT_NE(id.machine_id, id.version_machine_id);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kPrimary, "MachineID"), id.machine_id);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kPrimary, kVersionValue), id.version_machine_id);
}

TEST_F(Identity, AFallbackIdIsTrimmedAndCopiedToThePrimaryKey) {
    // Blanks around the id are accepted in a fallback, though the same blanks make a primary value
    // count as damaged.
    SetString(HKEY_CURRENT_USER, kFallback, "MachineID", std::string(" \t") + kValid + "  ");
    MachineIdentity id = Load();
    EXPECT_EQ(id.machine_id, kValid);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kPrimary, "MachineID"), kValid);
    // The fallback locations are only read.
    EXPECT_EQ(Get(HKEY_CURRENT_USER, kFallback, "MachineID"), std::string(" \t") + kValid + "  ");
    // The version id never comes from a fallback.
    SetString(HKEY_CURRENT_USER, kFallback, kVersionValue, kOther);
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Wide(kPrimary).c_str(), Wide(kVersionValue).c_str());
    // The machine id is in the primary key by now and only the version value was deleted, so this
    // load has to make a new version id although a valid one lies in the fallback.
    EXPECT_NE(Load().version_machine_id, kOther);
}

TEST_F(Identity, FallbacksAreTriedInOrder) {
    SetString(HKEY_LOCAL_MACHINE, kFallback, "MachineID", "not an id");
    SetString(HKEY_CURRENT_USER, kFallback, "MachineID", kOther);
    // The text in the local-machine fallback is no id, so the search goes on to the current user's
    // key instead of stopping there.
    EXPECT_EQ(Load().machine_id, kOther);

    // The load above copied kOther to the primary key, which would win over both fallbacks; it has
    // to go before the order is tried again.
    SetUp();
    SetString(HKEY_LOCAL_MACHINE, kFallback, "MachineID", kValid);
    SetString(HKEY_CURRENT_USER, kFallback, "MachineID", kOther);
    EXPECT_EQ(Load().machine_id, kValid);
}

TEST_F(Identity, ADamagedPrimaryValueIsReplaced) {
    // In turn: upper case, a leading blank, braces, and a third group that starts with 1 instead
    // of 4.
    const std::string damaged[] = {"0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", std::string(" ") + kValid,
                                   "{0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0}", "0f1e2d3c-4b5a-1968-8776-a5b4c3d2e1f0"};
    for (const std::string& value : damaged) {
        SetUp();
        SetString(HKEY_LOCAL_MACHINE, kPrimary, "MachineID", value);
        MachineIdentity id = Load();
        EXPECT_TRUE(IsIdentityText(id.machine_id)) << value;
        EXPECT_NE(id.machine_id, kValid) << value;  // a new id, not the trimmed or lowered one
        EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kPrimary, "MachineID"), id.machine_id) << value;
    }
    // With a usable fallback, a damaged primary value is replaced by the fallback's id; a new one
    // is made only when no place offers a valid id.
    SetUp();
    SetString(HKEY_LOCAL_MACHINE, kPrimary, "MachineID", "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0");
    SetString(HKEY_CURRENT_USER, kFallback, "MachineID", kOther);
    EXPECT_EQ(Load().machine_id, kOther);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kPrimary, "MachineID"), kOther);
}

TEST_F(Identity, ASecondRunReadsTheSameIdsAndWritesNothing) {
    MachineIdentity first = Load();
    // Armed after the first load, whose own writes would otherwise set it off.
    KeyWatch watch(HKEY_LOCAL_MACHINE, kPrimary);
    ASSERT_TRUE(watch.armed());
    MachineIdentity second = Load();
    EXPECT_EQ(second.machine_id, first.machine_id);
    EXPECT_EQ(second.version_machine_id, first.version_machine_id);
    // Has to be asked before the deletion below, which changes the key.
    EXPECT_FALSE(watch.Changed());
    // The watch itself sees a write.
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Wide(kPrimary).c_str(), Wide(kVersionValue).c_str());
    Load();
    EXPECT_TRUE(watch.Changed());
}

TEST_F(Identity, ANewProductVersionGetsANewVersionIdOnly) {
    MachineIdentity old_version = Load("16.0.3.1018");
    MachineIdentity new_version = Load("16.0.4.2000");
    EXPECT_EQ(new_version.machine_id, old_version.machine_id);
    EXPECT_NE(new_version.version_machine_id, old_version.version_machine_id);
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kPrimary, "VersionMachineId_16.0.4.2000"), new_version.version_machine_id);
    // The older version's id stays stored beside the new one, so going back to that version finds
    // it again.
    EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, kPrimary, kVersionValue), old_version.version_machine_id);
}

TEST_F(Identity, AnIdThatCannotBeStoredIsStillUsed) {
    // A closed handle as the root: every registry call fails.
    HKEY closed = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\NmbClosed", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &closed, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(closed);
    // Calls the loader directly with a dead root and no fallbacks, so both ids must be made and
    // neither can be stored.
    MachineIdentity id = LoadIdentity(RegistryLocation{closed, "Sub"}, kVersion, {});
    EXPECT_TRUE(IsIdentityText(id.machine_id));
    EXPECT_TRUE(IsIdentityText(id.version_machine_id));
    const std::string log = LogText();
    // Error 6 is ERROR_INVALID_HANDLE, from the closed root. The blank in front ties the match to
    // the end of the time stamp, the newline to the end of the line.
    EXPECT_NE(log.find(" identity MachineID not saved: RegCreateKeyExW(Sub) failed: os error 6\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(" identity VersionMachineId_16.0.3.1018 not saved: RegCreateKeyExW(Sub) failed: os error 6\n"),
              std::string::npos);
}

TEST(IdentityValue, IsAStringWithItsTerminator) {
    // The key is nested, so the writer has to create any missing level above it.
    ASSERT_TRUE(WriteIdentityValue(HKEY_CURRENT_USER, "Software\\NmbIdentityValue\\Deep", "Name", "abc-\xC3\xA9"));
    DWORD type = 0;
    wchar_t data[32] = {};
    DWORD size = sizeof data;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\NmbIdentityValue\\Deep", L"Name", RRF_RT_ANY, &type,
                             data, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Five characters and the terminator, 12 bytes in all: the two UTF-8 bytes C3 A9 become one
    // wide character.
    EXPECT_EQ(size, 6u * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(data), L"abc-\u00e9");
}

TEST(IdentityValue, NewIdsAreValidAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = NewIdentityText();
        // Making an id can fail, so the result is checked before it is dereferenced.
        ASSERT_TRUE(id) << id.error();
        EXPECT_TRUE(IsIdentityText(*id)) << *id;
        seen.insert(*id);
    }
    // A set drops duplicates, so a single repeated id would leave fewer than 200.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace nmb::win
