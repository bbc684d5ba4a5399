/*
 * Runs LookPath over a small tree of files, directories and symlinks, all named sudo, and compares
 * the path or failure text it gives. The tree is built once per suite and shared by the table's
 * cases, which only read it. Each case expands its row against the tree's root, moves to another
 * working directory if the row asks for one, looks up sudo and moves back before judging the
 * result. Two plain tests cover names with a slash and the quoting of the name.
 */
#include "process/lookpath.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "tests/harness/testdir.hpp"

namespace tarvik::process {
namespace {

using testing::EnvGuard;
using testing::TestDir;

constexpr const char* kNotFound = R"(exec: "sudo": executable file not found in $PATH)";

// "@" in path, cwd and want stands for the scratch directory.
struct LookCase {
  const char* label;
  std::optional<std::string> path;  // nullopt: PATH unset
  std::string cwd;                  // "" keeps the working directory
  std::string want;                 // "" expects the not-found text
};

std::string Expand(std::string s, const std::string& root) {
  // The search restarts at the front after each replacement, so root itself must hold no "@" or
  // the loop would not end. With root /tmp/t, "@/isdir:@/bin" becomes "/tmp/t/isdir:/tmp/t/bin".
  for (std::size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, root);
  return s;
}

class LookPathTest : public ::testing::TestWithParam<LookCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TestDir();
    dir_->Mkdir("none");
    dir_->Mkdir("isdir/sudo");
    dir_->Write("plain/sudo", "#!/bin/sh\n", 0644);
    // Only the group's execute bit: 0010 & 0111 is not zero, so the lookup takes it without asking
    // who runs the test.
    dir_->Write("groupx/sudo", "#!/bin/sh\n", 0010);
    dir_->Script("bin/sudo", "");
    dir_->Script("bin2/sudo", "");
    dir_->Mkdir("link");
    dir_->Mkdir("dangling");
    // The target is resolved from the link's own directory, so link/sudo leads to bin/sudo.
    ASSERT_EQ(symlink("../bin/sudo", (dir_->Path() + "/link/sudo").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir_->Path() + "/dangling/sudo").c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TestDir* dir_;
};

TestDir* LookPathTest::dir_ = nullptr;

TEST_P(LookPathTest, FindsTheFirstExecutableEntry) {
  const LookCase& c = GetParam();
  const std::string& root = dir_->Path();
  std::string old_cwd = std::filesystem::current_path().string();
  if (!c.cwd.empty()) std::filesystem::current_path(Expand(c.cwd, root));
  std::optional<std::string> path;
  if (c.path) path = Expand(*c.path, root);
  // A null pointer stands for an unset PATH, apart from an empty one; path outlives the call, so
  // the pointer stays valid.
  const Result<std::string> got = LookPath("sudo", path ? path->c_str() : nullptr);
  // The working directory belongs to the whole process, so it is put back before the checks: a
  // failing ASSERT_TRUE returns at once and would leave later cases in the wrong place.
  std::filesystem::current_path(old_cwd);

  if (c.want.empty()) {
    EXPECT_FALSE(got.Ok());
    EXPECT_EQ(got.Fault().text, kNotFound);
  } else {
    ASSERT_TRUE(got.Ok()) << got.Fault().text;
    EXPECT_EQ(got.Value(), Expand(c.want, root));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookPathTest,
    ::testing::Values(
        LookCase{"unset", std::nullopt, "", ""}, LookCase{"empty", "", "", ""},
        LookCase{"dir without it", "@/none", "", ""},
        LookCase{"missing dir", "/nonexistent-morvctl:@/none", "", ""},
        LookCase{"directory named sudo is skipped", "@/isdir:@/bin", "", "@/bin/sudo"},
        LookCase{"non-executable file is skipped", "@/plain:@/bin", "", "@/bin/sudo"},
        LookCase{"only non-executable", "@/plain", "", ""},
        LookCase{"any execute bit will do", "@/groupx:@/bin", "", "@/groupx/sudo"},
        LookCase{"first match wins", "@/none:@/bin2:@/bin", "", "@/bin2/sudo"},
        LookCase{"symlink followed, path kept", "@/link", "", "@/link/sudo"},
        LookCase{"dangling symlink skipped", "@/dangling:@/bin", "", "@/bin/sudo"},
        LookCase{"trailing slash", "@/bin/", "", "@/bin/sudo"},
        // Empty and relative elements name the working directory, which the
        // scheduler chooses: they are passed over, even when it holds a sudo.
        LookCase{"relative entry skipped", "none:bin", "@", ""},
        LookCase{"relative entry before an absolute one", "bin:@/bin2", "@", "@/bin2/sudo"},
        LookCase{"dot skipped", ".:@/bin2", "@/bin", "@/bin2/sudo"},
        LookCase{"empty element skipped", "@/none::@/bin2", "@/bin", "@/bin2/sudo"},
        LookCase{"leading empty element skipped", ":@/bin2", "@/bin", "@/bin2/sudo"},
        LookCase{"trailing empty element skipped", "@/none:", "@/bin", ""},
        LookCase{"only a colon", ":", "@/bin", ""},
        LookCase{"empty element without it", ":@/bin2", "@/none", "@/bin2/sudo"}),
    [](const ::testing::TestParamInfo<LookCase>& param_info) {
      std::string name;
      for (const char* p = param_info.param.label; *p != '\0'; ++p) {
        // GoogleTest takes only letters, digits and underscores here, and names must be unique, so
        // two labels must not differ in punctuation alone.
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
      }
      return name;
    });

TEST(LookPath, NameWithSlashIsUsedAsItIs) {
  // The slash decides before path is looked at, so neither a null path nor a missing file matters.
  EXPECT_EQ(LookPath("./no/such/sudo", nullptr).Value(), "./no/such/sudo");
  EXPECT_EQ(LookPath("/opt/zimbra/bin/zmcontrol", "").Value(), "/opt/zimbra/bin/zmcontrol");
}

TEST(LookPath, NotFoundQuotesTheName) {
  EXPECT_EQ(LookPath("my tool\n", "/nonexistent-morvctl").Fault().text,
            R"(exec: "my tool\n": executable file not found in $PATH)");
}

}  // namespace
}  // namespace tarvik::process
