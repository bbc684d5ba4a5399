/*
 * Checks the text functions on literal strings and the file functions in a fresh directory per
 * test. Several tests use one function to check another: FindValue is given what Format wrote, so
 * a change to the escaping or the label syntax has to be made on both sides to pass. The file
 * tests also count or list the directory's entries, which catches a temporary file left behind.
 */
#include "promtext/promtext.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/harness/files.hpp"
#include "tests/harness/testdir.hpp"

namespace tarvik::promtext {
namespace {

using testing::ReadFile;
using testing::TestDir;

TEST(Format, WritesHelpTypeAndSamplesInOrder) {
  const std::vector<Family> families = {
      {"tarvik_domains", "Domains.", {{{{"type", "local"}}, "2"}, {{{"type", "alias"}}, "1"}}},
      {"tarvik_unused", "No samples: left out.", {}},
      {"tarvik_classes_of_service", "Classes of service.", {{{}, "3"}}},
  };
  EXPECT_EQ(Format(families),
            "# HELP tarvik_domains Domains.\n"
            "# TYPE tarvik_domains gauge\n"
            "tarvik_domains{type=\"local\"} 2\n"
            "tarvik_domains{type=\"alias\"} 1\n"
            "# HELP tarvik_classes_of_service Classes of service.\n"
            "# TYPE tarvik_classes_of_service gauge\n"
            "tarvik_classes_of_service 3\n");
}

// Each value is written as the one label of a one-sample family, so the expected text differs only
// between the quotes. The \xff byte is not valid UTF-8 and comes out as the three bytes of U+FFFD;
// tab and carriage return have no escape and pass unchanged.
TEST(Format, EscapesLabelValuesAndHelp) {
  struct Case {
    std::string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {R"(Nordic "Mail" Partners)", R"(Nordic \"Mail\" Partners)"},
      {"a\\b", R"(a\\b)"},
      {"two\nlines", R"(two\nlines)"},
      {"Soci\xc3\xa9t\xc3\xa9", "Soci\xc3\xa9t\xc3\xa9"},
      {"bad\xff byte", "bad\xef\xbf\xbd byte"},
      {"tab\tand cr\r", "tab\tand cr\r"},
  };
  for (const Case& c : cases) {
    const std::string text = Format({{"m", "h", {{{{"l", c.value}}, "1"}}}});
    EXPECT_EQ(text, "# HELP m h\n# TYPE m gauge\nm{l=\"" + c.written + "\"} 1\n") << c.value;
  }
  // The same characters in help text: backslash and line feed are escaped, the double quote is
  // not.
  EXPECT_EQ(Format({{"m", "back\\slash\nand \"quote\"", {{{}, "1"}}}}),
            "# HELP m back\\\\slash\\nand \"quote\"\n# TYPE m gauge\nm 1\n");
}

TEST(Number, ShortestForm) {
  EXPECT_EQ(Number(0), "0");
  EXPECT_EQ(Number(1.5), "1.5");
  // Thirteen significant digits, which a fixed six-digit format would lose.
  EXPECT_EQ(Number(1718323200.123), "1718323200.123");
  EXPECT_EQ(Number(0.1), "0.1");
  EXPECT_EQ(Number(-2), "-2");
}

TEST(Read, ReadsNamesLabelsAndValuesAndPassesOverTheRest) {
  const std::vector<Reading> s = Read(
      "# HELP x y\n# TYPE x gauge\nx 1\n"
      "tarvik_probe_failure_info{mode=\"daily\",reason=\"a \\\"b\\\" \\\\ c\\nd\"} 1\n"
      "bad{mode=\"daily\"} NaN\nbroken{mode=\"x} 1\ny{a=\"1\",b=\"2\"} 2.5 1700000000\n");
  // Of five lines that are not comments, two are dropped: the NaN, and the one whose label value
  // never closes because its quote is missing.
  ASSERT_EQ(s.size(), 3U);
  EXPECT_EQ(s[0].name, "x");
  EXPECT_EQ(s[1].Label("reason"), "a \"b\" \\ c\nd");
  EXPECT_EQ(s[2].Label("b"), "2");
  EXPECT_EQ(s[2].value, 2.5);
}

// The family ending in _not has the wanted name as a prefix and must not match.
TEST(FindValue, ReadsOneSampleBack) {
  const std::string text = Format({
      {"tarvik_probe_last_success_timestamp_seconds",
       "h",
       {{{{"mode", "hourly"}}, "1718323200.5"}, {{{"mode", "daily"}}, "17"}}},
      {"tarvik_probe_last_success_timestamp_seconds_not", "h", {{{{"mode", "hourly"}}, "9"}}},
      {"bad", "h", {{{{"mode", "hourly"}}, "x1"}, {{{"mode", "daily"}}, "NaN"}}},
  });
  const std::string name = "tarvik_probe_last_success_timestamp_seconds";
  EXPECT_EQ(FindValue(text, name, {{"mode", "hourly"}}), 1718323200.5);
  EXPECT_EQ(FindValue(text, name, {{"mode", "daily"}}), 17);
  EXPECT_EQ(FindValue(text, name, {{"mode", "weekly"}}), std::nullopt);
  // An empty label set is not a wildcard: it matches a sample without labels only.
  EXPECT_EQ(FindValue(text, name, {}), std::nullopt);
  EXPECT_EQ(FindValue(text, "bad", {{"mode", "hourly"}}), std::nullopt);
  EXPECT_EQ(FindValue(text, "bad", {{"mode", "daily"}}), std::nullopt);
  EXPECT_EQ(FindValue("", name, {{"mode", "daily"}}), std::nullopt);
  // A last line without its line feed, as a truncated file would end.
  EXPECT_EQ(FindValue("x{mode=\"daily\"} 4", "x", {{"mode", "daily"}}), 4);
}

TEST(WriteAtomically, ReplacesTheFileWithMode0644AndLeavesNothingElse) {
  TestDir dir;
  // This mask would strip the group and other bits from a mode given at creation; fchmod ignores
  // it, so 0644 must still come out.
  const mode_t old_mask = umask(077);
  ASSERT_TRUE(WriteAtomically(dir.Path(), "tarvik_hourly.prom", "one\n").Ok());
  // The second call renames over an existing file, the first onto a free name.
  ASSERT_TRUE(WriteAtomically(dir.Path(), "tarvik_hourly.prom", "two\n").Ok());
  umask(old_mask);
  const std::string path = dir.Path() + "/tarvik_hourly.prom";
  EXPECT_EQ(ReadFile(path), "two\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644U);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"tarvik_hourly.prom"});
}

// A file cannot be renamed over a directory, so the failure comes at the last step, with the
// temporary already written and in need of removal.
TEST(WriteAtomically, FailureLeavesTheOldFile) {
  TestDir dir;
  const std::string path = dir.Write("tarvik_daily.prom", "old\n", 0644);
  // A directory in the way of the rename: the new text cannot land.
  const std::string blocked = dir.Mkdir("tarvik_hourly.prom") + "/x";
  testing::WriteFile(blocked, "x");
  const Result<void> r = WriteAtomically(dir.Path(), "tarvik_hourly.prom", "new\n");
  ASSERT_FALSE(r.Ok());
  EXPECT_NE(r.Fault().text.find("rename "), std::string::npos) << r.Fault().text;
  EXPECT_EQ(ReadFile(path), "old\n");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++entries;
  }
  // The two are the daily file and the blocking directory.
  EXPECT_EQ(entries, 2U);  // no temporary file left behind

  // Here the failure is at the first step, before any file exists to remove.
  const Result<void> missing = WriteAtomically(dir.Path() + "/nope", "a.prom", "x");
  ASSERT_FALSE(missing.Ok());
  EXPECT_EQ(missing.Fault().text,
            "create a file in " + dir.Path() + "/nope: no such file or directory");
}

TEST(ReadSmallFile, BoundedAndEmptyWhenAbsent) {
  TestDir dir;
  const std::string path = dir.Write("f", "0123456789", 0644);
  EXPECT_EQ(ReadSmallFile(path, 4), "0123");
  EXPECT_EQ(ReadSmallFile(path, 100), "0123456789");
  EXPECT_EQ(ReadSmallFile(dir.Path() + "/none", 100), "");
  // A directory can be opened for reading; the check for a regular file is what gives the empty
  // result.
  EXPECT_EQ(ReadSmallFile(dir.Path(), 100), "");
}

}  // namespace
}  // namespace tarvik::promtext
