// Whether an opened file is the installer's own, from what its handle tells.
#include "download/own_file.hpp"

#include <gtest/gtest.h>

namespace nmb {
namespace {

// The expected reasons fix the order of the checks: the place first, then the reparse flag, then
// the count of names. A file with 2 names that leads elsewhere is reported for its place, and a
// reparse point with 3 names as a link.
TEST(OwnFile, OnlyAPlainFileWithOneNameAtItsPlaceIsOwn) {
    auto facts = [](std::uint32_t links, bool reparse, std::optional<std::string> final_path,
                    std::optional<std::string> folder = "\\\\?\\C:\\Users\\Ann\\AppData\\Local\\NimbraSetup") {
        // The name is fixed at setup.exe.tmp, so the share and drive-root cases, which use x.tmp,
        // fill the struct directly.
        return OpenedFileFacts{links, reparse, std::move(final_path), std::move(folder), "setup.exe.tmp"};
    };
    const std::string own = "\\\\?\\C:\\Users\\Ann\\AppData\\Local\\NimbraSetup\\setup.exe.tmp";
    // An empty reason stands for an own file. The flag after a reason's text is true where the
    // file sits at its expected path, and false where the path differs or is unreadable.
    struct Case {
        const char* name;
        OpenedFileFacts facts;
        std::optional<ForeignFile> reason;
    } cases[] = {
        {"own", facts(1, false, own), std::nullopt},
        {"own, other letter case", facts(1, false, "\\\\?\\c:\\users\\ann\\appdata\\local\\nimbrasetup\\SETUP.EXE.TMP"),
         std::nullopt},
        {"on a share", OpenedFileFacts{1, false, "\\\\?\\UNC\\srv\\d\\x.tmp", "\\\\?\\UNC\\srv\\d", "x.tmp"}, std::nullopt},
        {"at a drive's root", OpenedFileFacts{1, false, "\\\\?\\D:\\x.tmp", "\\\\?\\D:\\", "x.tmp"}, std::nullopt},
        {"a second name", facts(2, false, own), ForeignFile{"has 2 names (hard links)", true}},
        {"no name left", facts(0, false, own), ForeignFile{"has 0 names (hard links)", true}},
        {"a reparse point", facts(1, true, own), ForeignFile{"is a junction or symbolic link", true}},
        {"a reparse point with names", facts(3, true, own), ForeignFile{"is a junction or symbolic link", true}},
        // Wine: a symbolic link to a file opens as its target, whose names it
        // counts; deleting its name would delete the target.
        {"a link elsewhere", facts(2, false, "\\\\?\\Z:\\home\\ann\\notes.txt"),
         ForeignFile{"leads to \"Z:\\\\home\\\\ann\\\\notes.txt\"", false}},
        {"a link elsewhere marked as a link", facts(1, true, "\\\\?\\Z:\\home\\ann"),
         ForeignFile{"leads to \"Z:\\\\home\\\\ann\"", false}},
        {"another name in the folder", facts(1, false, own + "2"),
         ForeignFile{"leads to \"C:\\\\Users\\\\Ann\\\\AppData\\\\Local\\\\NimbraSetup\\\\setup.exe.tmp2\"", false}},
        {"final path unreadable", facts(1, false, std::nullopt), ForeignFile{"cannot be located (its final path is unreadable)", false}},
        {"folder path unreadable", facts(1, false, own, std::nullopt), ForeignFile{"cannot be located (its final path is unreadable)", false}},
    };
    for (const auto& c : cases) {
        auto got = ForeignFileReason(c.facts);
        EXPECT_EQ(got.has_value(), c.reason.has_value()) << c.name;
        // EXPECT_EQ does not stop the test, so both optionals are checked before they are read.
        if (got && c.reason) {
            EXPECT_EQ(got->reason, c.reason->reason) << c.name;
            EXPECT_EQ(got->name_removable, c.reason->name_removable) << c.name;
        }
    }
}

TEST(OwnFile, LongPathPrefixes) {
    EXPECT_EQ(WithoutLongPathPrefix("\\\\?\\C:\\x"), "C:\\x");
    EXPECT_EQ(WithoutLongPathPrefix("\\\\?\\UNC\\srv\\share\\x"), "\\\\srv\\share\\x");
    EXPECT_EQ(WithoutLongPathPrefix("C:\\x"), "C:\\x");
}

}  // namespace
}  // namespace nmb
