// What the configuration file can make the probe hold: whatever
// localconfig.xml says, the run stays well under the hourly unit's 64 MB.
// A file past one of the loader's caps (its size, one value, one key's
// name, the nesting of elements, the number of keys) ends the run at the
// load with one dated line naming the cap, exit 1 and nothing on standard
// output, before the directory is asked anything. A real directory stands by, so that a file
// that got past the load would show as a record.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/e2e/run.hpp"
#include "tests/harness/slapd.hpp"

namespace tarvik::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kKiB = std::size_t{1} << 10;

const char* const kPath = "/opt/zimbra/conf/localconfig.xml";

// "k0", "k1", ...: appended rather than "k" + std::to_string(i), which g++ 12
// at -O2 misreads as an overlapping copy (-Wrestrict).
std::string NumberedKey(std::size_t i) {
  std::string name = "k";
  name += std::to_string(i);
  return name;
}

void Report(const std::string& name, const Outcome& o) {
  const std::string first = o.err.substr(0, o.err.find('\n'));
  std::printf("%-44s exit %d, %5.2f s, peak RSS %6ld KiB: %.100s\n", name.c_str(), o.status,
              o.seconds, o.max_rss_kib, first.c_str());
}

// Writes localconfig.xml piece by piece, laid out as ConfigXml lays it out,
// so that the test never holds a file of megabytes itself: the peak that
// wait4 reports for the probe includes that of the test, whose memory the
// spawned child shares until its exec.
class ConfigFile {
 public:
  ConfigFile() : out_(Prepared(), std::ios::binary | std::ios::trunc) {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<localconfig>\n";
  }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;
  ~ConfigFile() = default;

  // A key whose value is bytes times c.
  ConfigFile& Key(const std::string& name, char c, std::size_t bytes) {
    out_ << "  <key name=\"" << name << "\">\n    <value>";
    Repeat(std::string(1, c), bytes);
    out_ << "</value>\n  </key>\n";
    return *this;
  }
  ConfigFile& Key(const std::string& name, const std::string& value) {
    out_ << "  <key name=\"" << name << "\">\n    <value>" << value << "</value>\n  </key>\n";
    return *this;
  }
  // The good configuration's keys, with one value replaced when asked.
  ConfigFile& GoodKeys(const std::string& replaced = {}, char c = 0, std::size_t bytes = 0) {
    for (const auto& [name, value] : testing::GoodKeys()) {
      if (name == replaced) {
        Key(name, c, bytes);
      } else {
        Key(name, value);
      }
    }
    return *this;
  }
  ConfigFile& Repeat(const std::string& piece, std::size_t times) {
    std::string block;
    for (std::size_t i = 0; i < 4096 / piece.size() + 1; ++i) block += piece;
    const std::size_t per_block = block.size() / piece.size();
    for (; times >= per_block; times -= per_block) out_ << block;
    for (; times > 0; --times) out_ << piece;
    return *this;
  }
  // Elements nested levels deep inside the root: the innermost lies
  // levels + 1 deep, the root counted.
  ConfigFile& Nest(std::size_t levels) {
    Repeat("<a>", levels);
    return Repeat("</a>", levels);
  }
  // Keys of their own, each valued "v".
  ConfigFile& Keys(std::size_t count, std::size_t first = 0) {
    for (std::size_t i = first; i < first + count; ++i) Key(NumberedKey(i), "v");
    return *this;
  }
  // A comment that brings the file, once closed, to size bytes.
  ConfigFile& PadTo(std::size_t size) {
    const std::size_t at = static_cast<std::size_t>(out_.tellp());
    const std::size_t tail = 7 + kClose.size();  // "<!--" "-->" and the close
    out_ << "<!--";
    Repeat("x", size - at - tail);
    out_ << "-->";
    return *this;
  }
  void Close() {
    out_ << kClose;
    out_.close();
    if (!out_) throw std::runtime_error(std::string("cannot write ") + kPath);
  }

 private:
  static const char* Prepared() {
    std::filesystem::create_directories(std::filesystem::path(kPath).parent_path());
    return kPath;
  }

  static constexpr std::string_view kClose = "</localconfig>\n";
  std::ofstream out_;
};

struct Case {
  std::string name;
  std::function<void(ConfigFile&)> write;
  int status = 1;
  std::string fatal;  // the dated line's message, when status is 1
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  {
    ConfigFile file;
    c.write(file);
    file.Close();
  }
  const Outcome o = RunTarvik({"-hourly"});
  Report(c.name, o);
  EXPECT_LT(o.max_rss_kib, kMaxRssKib);
  EXPECT_EQ(o.status, c.status) << o.err;
  if (c.status == 0) {
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(o.out.starts_with("{\"flux_zimbra\":")) << o.out.substr(0, 200);
  } else {
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(FatalMessage(o.err), c.fatal);
  }
}

const std::string kTooLarge = std::string("read ") + kPath + ": file too large, over 1 MiB";

// What a hostile or broken file of up to the former 16 MiB cap did: 414 MB
// and a broken pipe for a 15 MiB host name, 158 MB for a million nested
// elements, 85 MB for 300,000 keys, 82 MB for a 15 MiB password.
TEST(Config, FilesFarLargerThanARealOneAreRefusedUnread) {
  const Slapd directory(Fixture("hourly.ldif"));
  const Case cases[] = {
      {"host name of 15 MiB",
       [](ConfigFile& f) { f.GoodKeys("zimbra_server_hostname", 'h', 15 * kMiB); }, 1, kTooLarge},
      {"1,000,000 nested elements", [](ConfigFile& f) { f.Nest(1000000).GoodKeys(); }, 1,
       kTooLarge},
      {"300,000 keys", [](ConfigFile& f) { f.Keys(300000).GoodKeys(); }, 1, kTooLarge},
      {"password of 15 MiB",
       [](ConfigFile& f) { f.GoodKeys("zimbra_ldap_password", 'p', 15 * kMiB); }, 1, kTooLarge},
  };
  for (const Case& c : cases) RunCase(c);
}

// Each of the loader's caps, just past it in a file under the size cap: the
// run ends at the load, before it connects.
TEST(Config, EachCapOfTheLoaderEndsTheRunAtTheLoad) {
  const Slapd directory(Fixture("hourly.ldif"));
  const std::string at = "localconfig.xml line ";
  const Case cases[] = {
      {"file of 1 MiB and 1 byte", [](ConfigFile& f) { f.GoodKeys().PadTo(kMiB + 1); }, 1,
       kTooLarge},
      {"host name of 64 KiB and 1 byte",
       [](ConfigFile& f) { f.GoodKeys("zimbra_server_hostname", 'h', 64 * kKiB + 1); }, 1,
       at + "4: value of key \"zimbra_server_hostname\" over 64 KiB"},
      {"key name of 1 KiB and 1 byte",
       [](ConfigFile& f) { f.Key(std::string(kKiB + 1, 'n'), "v").GoodKeys(); }, 1,
       at + "3: key name over 1 KiB"},
      {"elements nested 17 deep", [](ConfigFile& f) { f.Nest(16).GoodKeys(); }, 1,
       at + "3: elements nested over 16 deep"},
      {"10,001 keys", [](ConfigFile& f) { f.Keys(9998).GoodKeys(); }, 1,
       at + "30003: over 10000 keys"},
  };
  for (const Case& c : cases) RunCase(c);
}

// What the largest files the loader takes cost: a run at every cap at once
// stays at a few MB, and prints its record.
TEST(Config, FilesAtTheCapsAreReadInBoundedMemory) {
  const Slapd directory(Fixture("hourly.ldif"));
  const Case cases[] = {
      {"file shaped as a mail server's",
       [](ConfigFile& f) {
         const std::string real = Fixture("localconfig.xml");
         const std::size_t keys = real.find("  <key");
         f.Repeat(real.substr(keys, real.rfind("</localconfig>") - keys), 1);
       },
       0, ""},
      {"file of 1 MiB", [](ConfigFile& f) { f.GoodKeys().PadTo(kMiB); }, 0, ""},
      {"host name of 64 KiB and 14 more such values",
       [](ConfigFile& f) {
         f.GoodKeys("zimbra_server_hostname", 'h', 64 * kKiB);
         for (std::size_t i = 0; i < 14; ++i) f.Key(NumberedKey(i), 'v', 64 * kKiB);
       },
       0, ""},
      {"elements nested 16 deep, over and over",
       [](ConfigFile& f) {
         f.GoodKeys();
         for (int i = 0; i < 8000; ++i) f.Nest(15);
       },
       0, ""},
      {"900 key names of 1 KiB",
       [](ConfigFile& f) {
         f.GoodKeys();
         for (int i = 0; i < 900; ++i) f.Key(std::to_string(i) + std::string(kKiB - 4, 'n'), "");
       },
       0, ""},
      {"10,000 keys", [](ConfigFile& f) { f.Keys(9997).GoodKeys(); }, 0, ""},
      {"host name of 64 KiB that every filter escapes",
       [](ConfigFile& f) { f.GoodKeys("zimbra_server_hostname", '*', 64 * kKiB); }, 0, ""},
      {"one element of 100,000 attributes",
       [](ConfigFile& f) {
         f.GoodKeys();
         std::string tag = "<a";
         for (int i = 0; i < 100000; ++i) tag += " a" + std::to_string(i) + "=\"\"";
         f.Repeat(tag + "/>", 1);
       },
       0, ""},
      {"100,000 elements of as many names",
       [](ConfigFile& f) {
         f.GoodKeys();
         for (int i = 0; i < 100000; ++i) f.Repeat("<a" + std::to_string(i) + "/>", 1);
       },
       0, ""},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
}  // namespace tarvik::testing
