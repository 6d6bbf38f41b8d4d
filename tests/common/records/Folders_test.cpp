/*
 * Exercises creating and deleting folder trees in a temporary folder. Beyond the plain cases, the
 * tests check that a deletion stays inside its tree when it meets links, and that it refuses the
 * root, an empty path and the home folder however they are spelled.
 */
#include "common/records/Folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path) {
  std::ofstream(path) << "keep";
}

class FolderRoutinesTest : public ::testing::Test {
 protected:
  testsupport::TempHome m_folder;
};

TEST_F(FolderRoutinesTest, CreateFolderPathMakesEveryMissingLevel) {
  const std::string path = m_folder / "x/HTTP Cache/";
  EXPECT_TRUE(CreateFolderPath(path));
  EXPECT_TRUE(fs::is_directory(m_folder / "x"));
  EXPECT_TRUE(fs::is_directory(m_folder / "x/HTTP Cache"));
  // False here means that nothing was created, so a caller cannot take it for a missing folder.
  EXPECT_FALSE(CreateFolderPath(path));  // there already
  EXPECT_FALSE(CreateFolderPath(m_folder / "x/HTTP Cache"));
}

TEST_F(FolderRoutinesTest, DeleteFolderTreeRemovesFilesAndSubfolders) {
  const fs::path root = m_folder / "cache";
  fs::create_directories(root / "a/b/c");
  Touch(root / "one");
  Touch(root / "a/two");
  Touch(root / "a/b/c/three");

  // With true the folder itself stays and only its contents go; with false, as below, the folder
  // goes too.
  EXPECT_TRUE(DeleteFolderTree((root / "a").string() + "/", true));
  EXPECT_TRUE(fs::is_directory(root / "a"));
  EXPECT_TRUE(fs::is_empty(root / "a"));
  EXPECT_TRUE(fs::exists(root / "one"));

  EXPECT_TRUE(DeleteFolderTree(root.string(), false));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(DeleteFolderTree(root.string(), false));  // nothing to enumerate
}

TEST_F(FolderRoutinesTest, DeleteFolderTreeDoesNotLeaveItsTreeThroughALink) {
  const fs::path outside = m_folder / "outside";
  fs::create_directories(outside / "deep");
  Touch(outside / "file");
  Touch(outside / "deep/file");

  const fs::path root = m_folder / "cache";
  fs::create_directories(root / "sub");
  // Three kinds of link are planted: to a folder by its full path, to a file, and to a folder by a
  // relative path. The deletion must remove the links and leave their targets.
  fs::create_directory_symlink(outside, root / "sub/to-folder");
  fs::create_symlink(outside / "file", root / "to-file");
  // Resolved from root/sub, so two levels up is the temporary folder and the target is
  // outside/deep.
  fs::create_directory_symlink("../../outside/deep", root / "sub/relative");

  EXPECT_TRUE(DeleteFolderTree(root.string(), false));
  // Asks about the path itself without following links, so a link left in its place would also be
  // noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  EXPECT_TRUE(fs::exists(outside / "file"));
  EXPECT_TRUE(fs::exists(outside / "deep/file"));

  // A path that is itself a link is refused, with or without a trailing '/'.
  const fs::path link = m_folder / "link";
  fs::create_directory_symlink(outside, link);
  EXPECT_FALSE(DeleteFolderTree(link.string(), false));
  // With a trailing '/' the system follows the link, so a check on the path as given would see an
  // ordinary folder.
  EXPECT_FALSE(DeleteFolderTree(link.string() + "/", true));
  EXPECT_TRUE(fs::exists(outside / "file"));
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(FolderRoutinesTest, DeleteFolderTreeRefusesRootEmptyAndHome) {
  const fs::path home = m_folder / "home";
  fs::create_directories(home);
  // This file shows at the end whether any of the calls emptied the home folder.
  Touch(home / "mine");
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directory_symlink(home, m_folder / "home-link");

  // Extra slashes, "/." and a link all name the same folders, so comparing the text with HOME
  // would not catch each of them.
  for (const std::string& path :
       {std::string(), std::string("/"), std::string("//"), std::string("/./"), home.string(),
        home.string() + "/", home.string() + "//.", m_folder / "home-link/."}) {
    SCOPED_TRACE(path);
    // Both modes must refuse, since emptying the home folder does as much harm as removing it.
    EXPECT_FALSE(DeleteFolderTree(path, true));
    EXPECT_FALSE(DeleteFolderTree(path, false));
  }
  EXPECT_TRUE(fs::exists(home / "mine"));
}

}  // namespace
