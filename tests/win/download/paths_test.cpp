/*
 * Runs the path helpers against real files and folders and checks both what they return and what
 * is left on disk. Failures are judged by their text: an error from Windows starts with the path
 * and a colon and ends with the error number, while a refusal gives its reason in words. The
 * PathsTest cases build what they need inside the test, and several reuse the state an earlier
 * step left, so their steps must stay in order. The LiveLinks case needs a link made beforehand
 * and is skipped when the environment does not name one.
 */
#include "win/download/paths.hpp"

#include <gtest/gtest.h>

#include "../support/files.hpp"

namespace nmb::win {
namespace {

// The number has to close the text: for ERROR_FILE_NOT_FOUND, which is 2, the text must end in
// "(os error 2)".
bool EndsWithOsError(const std::string& text, int code) { return text.ends_with(Format("(os error {})", code)); }

class PathsTest : public test::TempFolderTest {};

TEST_F(PathsTest, PlainOrMissingPathsAreAccepted) {
    test::WriteWholeFile(Path("file.txt"), "x");
    ASSERT_TRUE(::CreateDirectoryW(Wide(Path("sub")).c_str(), nullptr));
    // Windows reports the last two differently: file not found for "missing", path not found when
    // the parent is absent too. Both must count as nothing being there.
    for (std::string path : {Path("file.txt"), Path("sub"), Path("missing"), Path("missing\\deeper\\x")}) {
        EXPECT_TRUE(refuse_reparse_point(path)) << path;
    }
}

TEST_F(PathsTest, UnreadableAttributesAreAnError) {
    // Windows does not allow < and > in a file name, so the lookup fails with ERROR_INVALID_NAME
    // (123) rather than not found, and must not pass as a missing path.
    std::string path = Path("bad<name>");
    auto refused = refuse_reparse_point(path);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(path + ": ")) << refused.error();
    EXPECT_TRUE(EndsWithOsError(refused.error(), ERROR_INVALID_NAME)) << refused.error();
}

TEST_F(PathsTest, RemoveDeletesReadOnlyFilesToo) {
    // The second round creates the same name again, which relies on the first having deleted it.
    // Windows refuses to delete a file while it is marked read-only, so that round needs more than
    // a plain delete.
    for (DWORD attributes : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
        std::string path = Path("victim.bin");
        test::WriteWholeFile(path, "x");
        ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), attributes));
        ASSERT_TRUE(remove_file_safely(path)) << attributes;
        EXPECT_FALSE(test::Exists(path));
    }
    // The last round of the loop has already removed this file, so no setup is needed for the
    // missing case.
    auto missing = remove_file_safely(Path("victim.bin"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with(Path("victim.bin") + ": ")) << missing.error();
    EXPECT_TRUE(EndsWithOsError(missing.error(), ERROR_FILE_NOT_FOUND)) << missing.error();
}

TEST_F(PathsTest, MoveReplacesTheTarget) {
    test::WriteWholeFile(Path("a.tmp"), "new");
    test::WriteWholeFile(Path("a"), "old");
    ASSERT_TRUE(move_file_safely(Path("a.tmp"), Path("a")));
    EXPECT_EQ(test::ReadWholeFile(Path("a")), "new");
    EXPECT_FALSE(test::Exists(Path("a.tmp")));

    // The first move used up a.tmp, so repeating it fails on the source. The error names the
    // source, and the target must keep "new".
    auto missing = move_file_safely(Path("a.tmp"), Path("a"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with(Path("a.tmp") + ": ")) << missing.error();
    EXPECT_EQ(test::ReadWholeFile(Path("a")), "new");
}

TEST_F(PathsTest, OnlyFilesOfTheirOwnAreOpenedAndSecondNamesAreRemovedAsNames) {
    test::WriteWholeFile(Path("own.bin"), "own");
    test::WriteWholeFile(Path("outside.bin"), "outside");
    // Both names now lead to one file with a link count of 2, which is the count quoted in the
    // refusal below.
    ASSERT_TRUE(::CreateHardLinkW(Wide(Path("second.bin")).c_str(), Wide(Path("outside.bin")).c_str(), nullptr));

    auto own = OpenOwnFile(Path("own.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    EXPECT_TRUE(own) << own.error().text;
    own = OpenOwnFile(Path("OWN.BIN"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    EXPECT_TRUE(own) << own.error().text;  // the letter case of the name does not matter
    auto second = OpenOwnFile(Path("second.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_FALSE(second);
    // The foreign flag separates a file refused for what it is from an open that failed: it is set
    // here and stays false for missing.bin.
    EXPECT_TRUE(second.error().foreign);
    EXPECT_TRUE(second.error().name_removable);
    EXPECT_EQ(second.error().text, Path("second.bin") + " has 2 names (hard links)");
    auto missing = OpenOwnFile(Path("missing.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().foreign);
    EXPECT_TRUE(EndsWithOsError(missing.error().text, ERROR_FILE_NOT_FOUND)) << missing.error().text;

    // An empty removed means the call succeeded and deleted nothing, which holds for a file with
    // one name and for a missing one. Otherwise it holds the reason, without the path in front.
    const struct {
        const char* name;
        std::optional<std::string> removed;
    } cases[] = {{"own.bin", std::nullopt}, {"missing.bin", std::nullopt}, {"second.bin", "has 2 names (hard links)"}};
    for (const auto& c : cases) {
        auto removed = RemoveIfForeign(Path(c.name));
        ASSERT_TRUE(removed) << c.name << ": " << removed.error();
        EXPECT_EQ(*removed, c.removed) << c.name;
    }
    // Only the second name goes. The link count drops from 2 to 1, so the contents remain under
    // outside.bin and that name can be opened below.
    EXPECT_FALSE(test::Exists(Path("second.bin")));
    EXPECT_EQ(test::ReadWholeFile(Path("outside.bin")), "outside");
    EXPECT_EQ(test::ReadWholeFile(Path("own.bin")), "own");
    auto alone = OpenOwnFile(Path("outside.bin"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    EXPECT_TRUE(alone) << alone.error().text;  // one name again
}

TEST_F(PathsTest, HeldFolderIsCreatedAndCannotBeDeletedOrMoved) {
    std::string folder = Path("one\\two\\three");
    FolderHandles folders;
    ASSERT_TRUE(HoldDownloadFolder(folder, folders));
    // Three nested folders were missing, yet one successful call adds a single entry.
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(test::Exists(folder));
    // The same folder can be held twice (two jobs into one folder).
    ASSERT_TRUE(HoldDownloadFolder(folder, folders));

    // Files inside stay usable.
    test::WriteWholeFile(folder + "\\f", "x");
    EXPECT_TRUE(remove_file_safely(folder + "\\f"));

    // The folder is empty again by now, so a failure here comes from the held handles and not from
    // leftover contents.
    EXPECT_FALSE(::RemoveDirectoryW(Wide(folder).c_str()));
    EXPECT_FALSE(::MoveFileExW(Wide(folder).c_str(), Wide(Path("one\\two\\moved")).c_str(), 0));
    EXPECT_TRUE(test::Exists(folder));

    // Dropping both holds lets the very move that failed above succeed, which shows that the
    // handles were what blocked it.
    folders.clear();
    EXPECT_TRUE(::MoveFileExW(Wide(folder).c_str(), Wide(Path("one\\two\\moved")).c_str(), 0));
}

TEST_F(PathsTest, HeldFolderMustBeAFolder) {
    test::WriteWholeFile(Path("plain"), "x");
    // The same list goes through each failing call, so the check at the end shows that none of
    // them left an entry behind.
    FolderHandles folders;
    auto file = HoldDownloadFolder(Path("plain"), folders);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), Path("plain") + " is not a folder");

    // A folder that cannot be made is named in the error, even when a parent failed.
    for (std::string bad : {Path("plain\\sub"), Path("plain\\sub\\deeper")}) {
        auto below_file = HoldDownloadFolder(bad, folders);
        ASSERT_FALSE(below_file);
        // The colon matters for the deeper path: an error naming just the parent, "plain\sub: ",
        // would not match "plain\sub\deeper: ".
        EXPECT_TRUE(below_file.error().starts_with(bad + ": ")) << below_file.error();
        EXPECT_TRUE(below_file.error().find("(os error ") != std::string::npos) << below_file.error();
    }
    EXPECT_TRUE(folders.empty());
}

// Links made by the python side of the test (a Unix symbolic link to a folder
// reads as a reparse point under Wine): NMB_LINK_ROOT holds "real\" (a folder
// with "keep.txt") and "dir_link", a link to it.
class LiveLinks : public ::testing::Test {
protected:
    void SetUp() override {
        auto root = test::Env("NMB_LINK_ROOT");
        // Skipping leaves SetUp at once with root_ still empty. The test body does not run, but
        // TearDown does.
        if (!root) GTEST_SKIP() << "NMB_LINK_ROOT is not set (tests/e2e runs these)";
        root_ = *root;
        link_ = root_ + "\\dir_link";
        ASSERT_EQ(test::ReadWholeFile(root_ + "\\real\\keep.txt"), "keep");
    }
    void TearDown() override {
        // An empty root_ means the test was skipped and there is nothing to check. Otherwise
        // keep.txt must have survived, since an operation that followed the link could have
        // reached it.
        if (!root_.empty()) {
            EXPECT_EQ(test::ReadWholeFile(root_ + "\\real\\keep.txt"), "keep");
        }
    }
    std::string Refusal(const std::string& path) const {
        return path + " is a junction or symbolic link; refusing to act through it";
    }

    std::string root_, link_;
};

TEST_F(LiveLinks, EveryPathOperationRefusesTheLink) {
    DWORD attributes = ::GetFileAttributesW(Wide(link_).c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so a failed lookup would pass the reparse point
    // check below if it were not ruled out first.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(attributes & FILE_ATTRIBUTE_REPARSE_POINT) << "Wine does not show the link as a reparse point";

    EXPECT_EQ(refuse_reparse_point(link_).error(), Refusal(link_));
    EXPECT_EQ(remove_file_safely(link_).error(), Refusal(link_));
    // With an ordinary, existing source, the second move can be refused only because of its
    // target. The error then names the link, and plain.txt must still be in place.
    test::WriteWholeFile(root_ + "\\plain.txt", "p");
    EXPECT_EQ(move_file_safely(link_, root_ + "\\elsewhere").error(), Refusal(link_));
    EXPECT_EQ(move_file_safely(root_ + "\\plain.txt", link_).error(), Refusal(link_));
    EXPECT_TRUE(test::Exists(root_ + "\\plain.txt"));
    FolderHandles folders;
    EXPECT_EQ(HoldDownloadFolder(link_, folders).error(), Refusal(link_));
    EXPECT_TRUE(folders.empty());
    EXPECT_TRUE(test::Exists(link_));
}

}  // namespace
}  // namespace nmb::win
