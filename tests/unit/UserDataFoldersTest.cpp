// The candidate folders for per-user files and the documents-folder lookup behind them.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diag/UserDataFolders.h"
#include "platform/UserFolders.h"
#include "support/DiagFiles.h"

namespace qelfx {
namespace {

// An environment made of a fixed table; names not in it are unset.
platform::EnvLookup FakeEnv(const std::map<std::string, std::string>& values) {
  return [values](const char* name) -> const char* {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : it->second.c_str();
  };
}

TEST(UserDataFolders, CandidatesComeInAFixedOrder) {
  struct Case {
    std::string documents;
    std::map<std::string, std::string> env;
    char separator;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Documents redirected into the cloud folder: the documents path first, OneDrive second,
      // even though they name the same folder.
      {"C:\\Users\\ana\\OneDrive\\Documents",
       {{"PUBLIC", "C:\\Users\\Public"}, {"USERPROFILE", "C:\\Users\\ana"}, {"OneDrive", "C:\\Users\\ana\\OneDrive"}},
       '\\',
       {"C:\\Users\\ana\\OneDrive\\Documents\\QelFX\\", "C:\\Users\\ana\\OneDrive\\Documents\\QelFX\\",
        "C:\\Users\\ana\\Documents\\QelFX\\", "C:\\Users\\Public\\Documents\\QelFX\\"}},
      {"/home/ana/Documents", {{"USERPROFILE", "/home/ana"}}, '/',
       {"/home/ana/Documents/QelFX/", "/home/ana/Documents/QelFX/"}},
      // No documents folder: the variables alone, still in their order.
      {"", {{"PUBLIC", "P"}, {"OneDrive", "O"}}, '/', {"O/Documents/QelFX/", "P/Documents/QelFX/"}},
      // Nothing at all: no candidate.
      {"", {}, '\\', {}},
      {"", {{"HOME", "/home/ana"}, {"ONEDRIVE", "wrong case"}}, '/', {}},
      // A value that already ends in the separator is used as it comes.
      {"", {{"USERPROFILE", "C:\\Users\\ana\\"}}, '\\', {"C:\\Users\\ana\\\\Documents\\QelFX\\"}},
      {"", {{"OneDrive", "/mnt/cloud/"}}, '/', {"/mnt/cloud//Documents/QelFX/"}},
      // A variable that is set but empty still counts as set.
      {"", {{"PUBLIC", ""}}, '/', {"/Documents/QelFX/"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildUserDataFolders(c.documents, FakeEnv(c.env), c.separator), c.expected) << c.documents;
  }
}

TEST(UserDataFolders, ProcessListIsBuiltOnceFromTheRealDocumentsAndEnvironment) {
  const std::vector<std::string>& first = UserDataFolders();
  EXPECT_EQ(&UserDataFolders(), &first);
  EXPECT_EQ(first, BuildUserDataFolders(platform::LookUpDocumentsFolder(), &platform::ProcessEnv,
                                        platform::PathSeparator()));
  for (const std::string& folder : first) EXPECT_EQ(folder.back(), platform::PathSeparator()) << folder;
}

TEST(XdgDocumentsFolder, FollowsTheEnvironmentThenUserDirsThenHome) {
  qeltest::DiagTempDir home;
  qeltest::DiagTempDir config;
  const std::string h = home.Path();
  const std::string c = config.Path();
  struct Case {
    const char* what;
    std::string userDirs;  // contents of $XDG_CONFIG_HOME/user-dirs.dirs; none when empty
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"variable wins", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
       {{"XDG_DOCUMENTS_DIR", "/data/docs/"}, {"HOME", h}, {"XDG_CONFIG_HOME", c}},
       "/data/docs"},
      {"user-dirs with $HOME", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                               "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n",
       {{"HOME", h}, {"XDG_CONFIG_HOME", c}},
       h + "/My Papers"},
      {"user-dirs absolute, last line wins", "XDG_DOCUMENTS_DIR=\"/srv/one\"\n  XDG_DOCUMENTS_DIR=\"/srv/two\"\n",
       {{"HOME", h}, {"XDG_CONFIG_HOME", c}},
       "/srv/two"},
      {"relative value is ignored", "XDG_DOCUMENTS_DIR=\"Papers\"\n", {{"HOME", h}, {"XDG_CONFIG_HOME", c}},
       h + "/Documents"},
      {"commented out", "# XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", {{"HOME", h}, {"XDG_CONFIG_HOME", c}},
       h + "/Documents"},
      {"empty variable is not a folder", "", {{"XDG_DOCUMENTS_DIR", ""}, {"HOME", h}, {"XDG_CONFIG_HOME", c}},
       h + "/Documents"},
      {"no home at all", "", {}, ""},
  };
  for (const Case& k : cases) {
    const std::string file = config.Sub("user-dirs.dirs");
    std::filesystem::remove(file);
    if (!k.userDirs.empty()) qeltest::WriteTextFile(file, k.userDirs);
    EXPECT_EQ(platform::XdgDocumentsFolder(FakeEnv(k.env)), k.expected) << k.what;
  }
}

TEST(XdgDocumentsFolder, WithoutConfigHomeReadsTheFileUnderHome) {
  qeltest::DiagTempDir home;
  ASSERT_TRUE(std::filesystem::create_directories(home.Sub(".config")));
  const auto env = FakeEnv({{"HOME", home.Path()}});
  EXPECT_EQ(platform::XdgDocumentsFolder(env), home.Path() + "/Documents");
  qeltest::WriteTextFile(home.Sub(".config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  EXPECT_EQ(platform::XdgDocumentsFolder(env), home.Path() + "/Dokumente");
}

}  // namespace
}  // namespace qelfx
