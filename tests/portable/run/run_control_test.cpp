/*
 * Checks the decisions made around an installer run, as functions from plain values to a result:
 * the language for a locale, the campaign key in a file name, whether to install, upgrade or
 * refuse, which folders to use, and the text of log lines, log names and paths. Nothing is
 * installed or read from the system; the tables pass in the text a machine would supply. Much of
 * their weight is on malformed input, which has to end in a fixed fallback and not in an error.
 */
#include <gtest/gtest.h>

#include "base/path.hpp"
#include "run/campaign.hpp"
#include "run/install_mode.hpp"
#include "run/language.hpp"
#include "run/log_format.hpp"

namespace nmb {
namespace {

// Case does not matter, _ and - both separate, and whatever follows a dot or @ is dropped. For
// Chinese the script wins over the region: zh-Hant-HK and zh-Hans-HK differ, and zh-HK alone
// counts as traditional. Elsewhere the language alone decides, so fr-CA becomes fr-FR. Empty parts
// are skipped, as in -pl, and an unknown or blank locale gives en-US.
TEST(Language, LocaleTable) {
    struct Case {
        const char* source;
        const char* tag;
    } cases[] = {
        {"de-DE", "de-DE"},       {"DE_de.UTF-8", "de-DE"}, {"zh-Hant-HK", "zh-TW"}, {"zh-Hans-HK", "zh-CN"},
        {"zh-HK", "zh-TW"},       {"zh-MO", "zh-TW"},       {"zh_TW", "zh-TW"},      {"zh-SG", "zh-CN"},
        {"zh", "zh-CN"},          {"en-GB", "en-US"},       {"fr-CA", "fr-FR"},      {"sr-Latn-RS@latin", "en-US"},
        {"-pl", "pl-PL"},         {"", "en-US"},            {"   ", "en-US"},        {"ja", "ja-JP"},
        {"pt-PT", "pt-BR"},       {"es-MX", "es-ES"},       {" th-th ", "th-TH"},    {"ar", "ar-EG"},
        {"ZH-hant", "zh-TW"},     {"--", "en-US"},          {"ko_KR.eucKR", "ko-KR"},
    };
    for (const Case& c : cases) {
        // The function returns an index into the table of tags, not the tag itself.
        EXPECT_EQ(kLanguageTags[LanguageForLocale(c.source)], c.tag) << "source " << c.source;
    }
}

TEST(Campaign, KeyFromFileName) {
    struct Case {
        const char* name;
        const char* key;
    } cases[] = {
        {"Nimbra-Installer_native_5f2a9c.exe", "5f2a9c"},
        {"Nimbra-Installer_native_5f2a9c.EXE", "5f2a9c"},
        {"Nimbra-Installer_native_5f2a9c (1).exe", "5f2a9c"},
        {"Nimbra-Installer_native_5f2a9c_copy.exe", "5f2a9c"},
        {"Nimbra-Installer_native_5f2a9c", "5f2a9c"},
        {"x_native_a_native_b.exe", "a"},
        {"Nimbra-Installer_native_.exe", ""},
        {"Nimbra-Installer.exe", ""},
        {"Nimbra-Installer_NATIVE_5f2a9c.exe", ""},
        {"native_.ex", ".ex"},
        {"native_ab.exe.exe", "ab.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(CampaignKeyFromName(c.name), c.key) << c.name;
}

TEST(InstallMode, DecisionTable) {
    const auto refuse_same = InstallMode::Refuse("same-version");
    struct Case {
        bool player;
        std::optional<std::string> installed;
        InstallMode expected;
    } cases[] = {
        {true, "16.0.2.5000", InstallMode::Upgrade()},
        {true, "15.9.9", InstallMode::Upgrade()},
        {true, "16.0.3.999", refuse_same},
        {true, "16.0.3.2000", refuse_same},
        {true, "16.0.3", refuse_same},
        {true, "17.0.0.1", InstallMode::Refuse("lower-version")},
        {true, "16.0.10.1", InstallMode::Refuse("lower-version")},
        {true, "16.0", refuse_same},
        {true, "sixteen", refuse_same},
        {true, " 16.0.2.1", refuse_same},
        {true, "+16.0.2.x", InstallMode::Upgrade()},
        {true, "16.0.4294967296", refuse_same},
        {true, std::nullopt, refuse_same},
        {false, "17.0.0.1", InstallMode::Fresh()},
        {false, std::nullopt, InstallMode::Fresh()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideInstallMode(c.player, c.installed, "16.0.3.1018"), c.expected)
            << c.installed.value_or("<none>");
    }
}

// A folder is accepted if it names something below a drive letter or is a network path; relative
// paths, bare drives and a digit as drive give the fallback. Separators at the end are trimmed,
// but forward slashes stay as they are.
TEST(InstallMode, InstallFolderAndDataFolder) {
    const std::string fallback = "C:\\Program Files\\Nimbra_vanta";
    EXPECT_EQ(InstallFolderFrom("D:\\Apps\\Product\\\\", fallback), "D:\\Apps\\Product");
    EXPECT_EQ(InstallFolderFrom("D:/Apps", fallback), "D:/Apps");
    EXPECT_EQ(InstallFolderFrom("\\\\server\\share", fallback), "\\\\server\\share");
    EXPECT_EQ(InstallFolderFrom("Apps\\Product", fallback), fallback);
    EXPECT_EQ(InstallFolderFrom("C:\\", fallback), fallback);
    EXPECT_EQ(InstallFolderFrom("C:", fallback), fallback);
    EXPECT_EQ(InstallFolderFrom("1:\\x", fallback), fallback);
    EXPECT_EQ(InstallFolderFrom(std::nullopt, fallback), fallback);

    // Blank text counts as no folder, but a folder with spaces around it is passed on untouched.
    EXPECT_EQ(DataFolderFrom("   "), std::nullopt);
    EXPECT_EQ(DataFolderFrom(""), std::nullopt);
    EXPECT_EQ(DataFolderFrom(" D:\\Data "), " D:\\Data ");
}

// Text is quoted with its backslashes doubled and a missing value reads None, so an empty string
// and no value look different in the log.
TEST(InstallMode, LogLineForms) {
    ExistingInstall existing{"16.0.3.1018", "D:\\Data", InstallMode::Refuse("same-version")};
    EXPECT_EQ(ExistingInstallLogLine(existing),
              "installed version Some(\"16.0.3.1018\"), data folder Some(\"D:\\\\Data\") -> Refuse(\"same-version\")");
    EXPECT_EQ(ExistingInstallLogLine({}), "installed version None, data folder None -> Fresh");
    EXPECT_EQ(StatsForm(InstallMode::Upgrade()), "upgrade");
    // A fresh install has no form for the stats; a refusal is reported by its reason.
    EXPECT_EQ(StatsForm(InstallMode::Fresh()), std::nullopt);
    EXPECT_EQ(StatsForm(InstallMode::Refuse("lower-version")), "lower-version");
}

TEST(OsBuild, StrictNumber) {
    EXPECT_EQ(OsBuildFromText("22631"), 22631u);
    // One leading plus is accepted, but a space or a plus without digits is not.
    EXPECT_EQ(OsBuildFromText("+19045"), 19045u);
    EXPECT_EQ(OsBuildFromText(" 19045"), 0u);
    // One more than a 32-bit number holds: the answer is 0, the same as for missing text, and not
    // a wrapped value. The line below is the largest that fits.
    EXPECT_EQ(OsBuildFromText("4294967296"), 0u);
    EXPECT_EQ(OsBuildFromText("4294967295"), 4294967295u);
    EXPECT_EQ(OsBuildFromText(""), 0u);
    EXPECT_EQ(OsBuildFromText("+"), 0u);
    EXPECT_EQ(OsBuildFromText(std::nullopt), 0u);
}

TEST(RunLog, FileNameAndLineFormat) {
    // Year, month, day, hour, minute, second, millisecond. Single digits are padded, the
    // milliseconds to three places, so 7 becomes 007.
    LocalTime t{2026, 3, 4, 9, 5, 3, 7};
    EXPECT_EQ(RunLogFileName(t, 4242), "microinstaller-20260304-090503-4242.log");
    EXPECT_EQ(RunLogLine(t, "hello"), "09:05:03.007 hello\n");
    // A line break inside the message is kept, so its second line carries no time.
    EXPECT_EQ(RunLogLine(t, "two\nlines"), "09:05:03.007 two\nlines\n");
}

TEST(Paths, JoinAndSplit) {
    EXPECT_EQ(JoinPath("C:\\Program Files", "Nimbra_vanta"), "C:\\Program Files\\Nimbra_vanta");
    // No second separator is added after a root, and an empty folder adds none before the name.
    EXPECT_EQ(JoinPath("C:\\", "x"), "C:\\x");
    EXPECT_EQ(JoinPath("", "x"), "x");
    EXPECT_EQ(LastComponent("x64/Nimbra-Installer.exe"), "Nimbra-Installer.exe");
    // Text that ends in a separator has an empty last component.
    EXPECT_EQ(LastComponent("C:\\a\\"), "");
    EXPECT_EQ(ParentFolder("C:\\ProgramData\\Nimbra_vanta"), "C:\\ProgramData");
    // The parent keeps its backslash here, since C: alone would not mean the root. The root itself
    // and a bare name have no parent.
    EXPECT_EQ(ParentFolder("C:\\Nimbra_vanta"), "C:\\");
    EXPECT_EQ(ParentFolder("C:\\"), std::nullopt);
    EXPECT_EQ(ParentFolder("Nimbra_vanta"), std::nullopt);
}

}  // namespace
}  // namespace nmb
