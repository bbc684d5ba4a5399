#include "localconfig/localconfig.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/harness/testdir.hpp"

namespace tarvik::zimbra {
namespace {

namespace fs = std::filesystem;

// A fresh base directory with its conf/, removed with everything in it at
// the end.
class BaseDir {
 public:
  // dir_ is constructed before this body runs, so Path() already names an existing directory. Only
  // conf/ is made here; localconfig.xml is missing until Write or a test puts something at File().
  BaseDir() { fs::create_directory(Path() + "/conf"); }

  std::string Path() const { return dir_.Path(); }
  // Must be the path ReadLocalConfig derives from Path(), since the tests also build the expected
  // failure texts from it.
  std::string File() const { return Path() + "/conf/localconfig.xml"; }

  // Binary mode keeps CR, LF and bytes that are not UTF-8 as given, which the line-ending and
  // encoding cases depend on. The stream is closed on return, so the text is in the file before a
  // load opens it.
  void Write(const std::string& text) const {
    std::ofstream out(File(), std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  // Owns the directory on disk: a BaseDir has to outlive every read made through its paths.
  tarvik::testing::TestDir dir_;
};

// text loaded from a file of its own.
Result<LocalConfig> Load(const std::string& text) {
  // The directory goes away when Load returns. The result stays usable because the table holds
  // strings of its own.
  const BaseDir dir;
  dir.Write(text);
  return ReadLocalConfig(dir.Path());
}

std::string Doc(const std::string& keys) {
  return "<localconfig>\n" + keys + "\n</localconfig>\n";
}

// Name and value go in as raw XML, so a caller escapes them itself or passes markup on purpose.
// The closing line feed gives each key a line of its own: in Doc, the nth key is on line n + 1 as
// long as no name or value holds a line break.
std::string Key(const std::string& name, const std::string& value) {
  return "<key name=\"" + name + "\"><value>" + value + "</value></key>\n";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Get gives "" both for a key that is absent and for one stored with an empty value, so neither
// list can tell the two apart.
struct GoodCase {
  const char* what;
  std::string doc;
  Pairs want;                       // keys that must hold exactly these values
  std::vector<std::string> absent;  // keys that must give ""
};

TEST(ReadLocalConfig, StoresWhatTheDocumentSays) {
  // Values are compared after decoding. In "x\ry\r\r\nz" the first CR becomes LF, the next lone CR
  // becomes LF and the CR LF pair becomes one LF, giving "x\ny\n\nz". In "a<b>x<c>y</c></b>c" only
  // the text directly inside value counts, giving "ac". Inside CDATA "&amp;" stays five
  // characters, while elsewhere it becomes "&".
  const GoodCase cases[] = {
      {"typical file",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<localconfig>\n"
       "  <key name=\"zimbra_server_hostname\">\n    <value>mail.example.com</value>\n  </key>\n"
       "  <key name=\"ldap_host\">\n    <value>ldap.example.com</value>\n  </key>\n"
       "  <key name=\"zimbra_ldap_password\">\n    <value>s3cr&amp;t</value>\n  </key>\n"
       "</localconfig>\n",
       {{"zimbra_server_hostname", "mail.example.com"},
        {"ldap_host", "ldap.example.com"},
        {"zimbra_ldap_password", "s3cr&t"}},
       {"Ldap_host", "ldap_host ", "missing"}},
      {"last duplicate key wins",
       Doc(Key("ldap_host", "A") + Key("ldap_host", "B")),
       {{"ldap_host", "B"}},
       {}},
      {"blanks and line feeds are kept",
       Doc(Key("k", " word\n") + Key("t", "\t lead  trail \n ")),
       {{"k", " word\n"}, {"t", "\t lead  trail \n "}},
       {}},
      {"CR LF and lone CR become LF",
       Doc(Key("k", "a\r\nb\r\n") + Key("r", "x\ry\r\r\nz")),
       {{"k", "a\nb\n"}, {"r", "x\ny\n\nz"}},
       {}},
      {"empty values and a key without value",
       Doc("<key name=\"e1\"><value></value></key><key name=\"e2\"><value/></key>"
           "<key name=\"e3\"/><key name=\"e4\"></key>"),
       {{"e1", ""}, {"e2", ""}, {"e3", ""}, {"e4", ""}},
       {}},
      {"the last of two value elements",
       Doc("<key name=\"k\"><value>first</value><value>second</value></key>"),
       {{"k", "second"}},
       {}},
      {"key without name goes under the empty key",
       Doc("<key><value>anon</value></key>"),
       {{"", "anon"}},
       {}},
      {"only direct children of the root are keys",
       Doc("<group><key name=\"nested\"><value>x</value></key></group>"
           "<key name=\"k\"><other><value>deep</value></other><value>v</value></key>"),
       {{"k", "v"}},
       {"nested"}},
      {"child elements, comments and PIs in a value are left out",
       Doc(Key("k", "a<b>x<c>y</c></b>c") + Key("m", "1<!-- note -->2<?pi data?>3<br/>4")),
       {{"k", "ac"}, {"m", "1234"}},
       {}},
      {"CDATA counts as text",
       Doc(Key("k", "<![CDATA[<x>&amp;]]> tail")),
       {{"k", "<x>&amp; tail"}},
       {}},
      {"predefined entities and character references",
       Doc("<key "
           "name=\"a&amp;b&#x41;\"><value>&amp;&lt;&gt;&quot;&apos;&#65;&#x1F600;</value></key>"),
       {{"a&bA", "&<>\"'A\U0001F600"}},
       {}},
      {"UTF-8 text stays byte for byte",
       Doc(Key("k", "w\xc3\xa9ird \xe2\x9c\x93")),
       {{"k", "w\xc3\xa9ird \xe2\x9c\x93"}},
       {}},
      {"names and values match by local name",
       "<zm:localconfig xmlns:zm=\"urn:zimbra\" xmlns=\"urn:default\">"
       "<zm:key zm:name=\"p\"><zm:value>1</zm:value></zm:key><key name=\"d\"><value>2</value></key>"
       "</zm:localconfig>",
       {{"p", "1"}, {"d", "2"}},
       {}},
      {"letter case counts in element and attribute names",
       Doc("<Key name=\"upper\"><value>x</value></Key><key Name=\"n\"><value>y</value></key>"
           "<key name=\"v\"><Value>z</Value></key>"),
       {{"", "y"}, {"v", ""}},
       {"upper", "n"}},
      {"other text, elements and attributes are skipped",
       Doc("stray text<meta a=\"1\"/><key id=\"7\" name=\"k\">junk<value "
           "lang=\"en\">v</value>tail</key>"),
       {{"k", "v"}},
       {}},
      {"nothing after the root element is read",
       "<localconfig>" + Key("k", "v") + "</localconfig>\ntext <!-- c --> <<&bogus; </x> \xff",
       {{"k", "v"}},
       {}},
      {"declaration with utf-8 in lower case and standalone",
       "<?xml version='1.0' encoding='utf-8' standalone='yes'?><localconfig>" + Key("k", "v") +
           "</localconfig>",
       {{"k", "v"}},
       {}},
      {"byte order mark", "\xef\xbb\xbf" + Doc(Key("k", "v")), {{"k", "v"}}, {}},
      {"document type without entities is skipped, its defaults too",
       "<!DOCTYPE localconfig [\n<!ELEMENT localconfig ANY>\n"
       "<!ATTLIST key name CDATA \"dflt\">\n]>\n" +
           Doc("<key><value>v</value></key>"),
       {{"", "v"}},
       {"dflt"}},
      {"external subset with predefined entities only",
       "<!DOCTYPE localconfig SYSTEM \"lc.dtd\">" + Doc(Key("a&amp;b", "&lt;&#33;")),
       {{"a&b", "<!"}},
       {}},
      {"root without keys", "<localconfig/>", {}, {"k", ""}},
      // Declarations are skipped: one that nothing uses costs nothing.
      {"unused entity declarations",
       "<!DOCTYPE localconfig [\n<!ENTITY host \"mail.example.com\">\n"
       "<!ENTITY lol \"lol\"><!ENTITY lol1 \"&lol;&lol;&lol;\">\n]>\n" +
           Doc(Key("k", "v")),
       {{"k", "v"}},
       {"host"}},
      {"declared parameter entity, used in the subset",
       "<!DOCTYPE localconfig [\n<!ENTITY % p \"\">\n%p;\n]>\n" + Doc(Key("k", "v")),
       {{"k", "v"}},
       {}},
      {"a \"]>\" inside a declaration's value",
       "<!DOCTYPE localconfig [<!ENTITY x \"]>\"> ]>\n" + Doc(Key("k", "v")),
       {{"k", "v"}},
       {}},
  };
  for (const GoodCase& c : cases) {
    // Adds the case's name to any failure below, as all cases share the same assertion lines.
    SCOPED_TRACE(c.what);
    const Result<LocalConfig> r = Load(c.doc);
    // Value() is read only after a successful load, so a failed one ends the test here, with its
    // text in the message.
    ASSERT_TRUE(r.Ok()) << r.Fault().text;
    const LocalConfig& config = r.Value();
    for (const auto& [key, value] : c.want) EXPECT_EQ(config.Get(key), value) << "key " << key;
    for (const std::string& key : c.absent) EXPECT_EQ(config.Get(key), "") << "key " << key;
  }
}

struct BadCase {
  const char* what;
  std::string doc;
  std::string want;  // the failure text, or its beginning when prefix is set
  bool prefix = false;
};

TEST(ReadLocalConfig, RefusesWhatIsNotALocalConfiguration) {
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n"
      "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
      "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
      "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
      "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
      "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
      "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
      "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
      "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
      "]>\n<localconfig><key name=\"k\"><value>&lol9;</value></key></localconfig>\n";
  const BadCase cases[] = {
      {"empty file", "", "EOF"},
      {"white space only", " \n\t\r\n", "EOF"},
      {"declaration and comments only", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n<?pi x?>\n",
       "EOF"},
      {"document type only", "<!DOCTYPE localconfig>\n", "EOF"},
      {"ends inside the root", "<localconfig>\n<key name=\"a\">\n<value>x",
       "XML syntax error on line 3: unexpected EOF"},
      {"ends inside the root, after a line feed", "<localconfig>\n" + Key("a", "x"),
       "XML syntax error on line 3: unexpected EOF"},
      {"ends inside a tag", "<localconfig>\n<key name=\"a",
       "XML syntax error on line 2: unexpected EOF"},
      {"ends inside the root's start tag", "<?xml version=\"1.0\"?>\n<localconf",
       "XML syntax error on line 2: unexpected EOF"},
      {"ends inside CDATA", "<localconfig><key><value><![CDATA[x\r\ny",
       "XML syntax error on line 2: unexpected EOF"},
      {"ends inside a character", "<localconfig><key><value>\xc3",
       "XML syntax error on line 1: unexpected EOF"},
      {"ends inside a comment before the root", "<!-- x\n",
       "XML syntax error on line 2: unexpected EOF"},
      {"ends inside the document type", "<!DOCTYPE localconfig [\n<!ELEMENT localconfig ANY>\n",
       "XML syntax error on line 3: unexpected EOF"},
      {"wrong root", "<LocalConfig>" + Key("k", "v") + "</LocalConfig>",
       "expected element type <localconfig> but have <LocalConfig>"},
      {"wrong root with a prefix", "<p:config xmlns:p=\"urn:x\"/>",
       "expected element type <localconfig> but have <config>"},
      {"wrong root, nothing after it read", "<key>\xff",
       "expected element type <localconfig> but have <key>"},
      {"unsupported version", "<?xml version=\"1.1\"?>\n<localconfig/>",
       "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"unsupported encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<localconfig/>",
       "xml: unsupported encoding \"ISO-8859-1\"; only UTF-8 is supported"},
      {"mismatched tag", "<localconfig>\n<key name=\"k\"><value>v</key>\n</localconfig>",
       "XML syntax error on line 2: mismatched tag"},
      {"invalid UTF-8", "<localconfig>\n\n" + Key("k", "\xff") + "</localconfig>",
       "XML syntax error on line 3: not well-formed (invalid token)"},
      {"undeclared prefix", "<zm:localconfig/>", "XML syntax error on line 1: unbound prefix"},
      {"text before the root", "junk<localconfig/>",
       "XML syntax error on line 1: not well-formed (invalid token)"},
      {"undefined entity", Doc(Key("k", "&nbsp;")), "XML syntax error on line 2: undefined entity"},
      {"undefined entity in a name", Doc(Key("&nbsp;", "v")),
       "XML syntax error on line 2: undefined entity"},
      // Declarations in the document type are skipped: a reference to what
      // one declares is as undefined as any other, on the reference's line,
      // and never expanded.
      {"declared entity",
       "<!DOCTYPE localconfig [\n<!ENTITY host \"mail.example.com\">\n]>\n" +
           Doc(Key("k", "&host;")),
       "XML syntax error on line 5: undefined entity"},
      {"declared entity in a name",
       "<!DOCTYPE localconfig [\n<!ENTITY host \"mail.example.com\">\n]>\n" +
           Doc(Key("a&host;", "v")),
       "XML syntax error on line 5: undefined entity"},
      {"declared entity with an external subset",
       "<!DOCTYPE localconfig SYSTEM \"lc.dtd\" [\r\n<!ENTITY host \"x\">\r\n]>\n" +
           Doc(Key("k", "&host;")),
       "XML syntax error on line 5: undefined entity"},
      {"billion laughs", laughs, "XML syntax error on line 14: undefined entity"},
      {"undefined entity with an external subset",
       "<!DOCTYPE localconfig SYSTEM \"lc.dtd\">\n" + Doc(Key("k", "&host;")),
       "XML syntax error on line 3: undefined entity"},
      {"undefined entity in a name with an external subset",
       "<!DOCTYPE localconfig SYSTEM \"lc.dtd\">\n" + Doc(Key("a&host;", "v")),
       "XML syntax error on line 3: undefined entity"},
      {"UTF-16 with a byte order mark", std::string("\xFF\xFE<\0l\0/\0>\0", 10),
       "XML syntax error on line 1: not well-formed (invalid token)"},
      {"UTF-16 without one", std::string("<\0l\0o\0c\0a\0l\0/\0>\0", 16),
       "XML syntax error on line 1: not well-formed (invalid token)"},
      {"undefined entity in a name after a parameter entity reference",
       "<!DOCTYPE localconfig [ %ext; ]>\n" + Doc(Key("a&host;", "v")),
       "XML syntax error on line 3: undefined entity"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A load that succeeds has an empty failure text. No case expects an empty text, so a document
    // accepted by mistake shows up as a mismatch.
    const std::string got = Load(c.doc).Fault().text;
    if (c.prefix) {
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << "got: " << got;
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(ReadLocalConfig, ReportsFilesThatCannotBeRead) {
  const BaseDir missing;
  const Failure gone = ReadLocalConfig(missing.Path()).Fault();
  EXPECT_EQ(gone.text, "open " + missing.File() + ": no such file or directory");
  EXPECT_EQ(gone.kind, Failure::Kind::kSystem);
  EXPECT_EQ(gone.code, ENOENT);

  const BaseDir dir;
  fs::create_directory(dir.File());
  EXPECT_EQ(ReadLocalConfig(dir.Path()).Fault().text, "read " + dir.File() + ": is a directory");
}

// Only a regular file is read, without waiting at the open (a FIFO with no
// writer would hold it forever), and never past 1 MiB.
TEST(ReadLocalConfig, ReadsOnlyARegularFileOfBoundedSize) {
  constexpr std::size_t kMax = std::size_t{1} << 20;
  struct Case {
    std::string what;
    // Gets a path at which nothing exists yet and creates the case's file there. An ASSERT inside
    // it leaves only this function, not the test, so the load still runs after a failed setup.
    std::function<void(const std::string& file)> make;
    std::string want;  // after "read FILE: "; "" for a load that succeeds
  };
  // The filler goes into an XML comment, so the document stays well-formed at any length and k can
  // still be looked up once it is loaded.
  const std::string padded_open = "<localconfig>" + Key("k", "v") + "<!--";
  const std::string padded_close = "--></localconfig>\n";
  // Gives a document of exactly size bytes: the opening is 54 bytes and the closing 18, so 1 MiB
  // takes 1048576 - 72 = 1048504 filler bytes. A size under 72 would wrap round in the unsigned
  // subtraction.
  const auto padded = [&](std::size_t size) {
    return padded_open + std::string(size - padded_open.size() - padded_close.size(), 'x') +
           padded_close;
  };
  // For the links it is the target's type that counts. The two sizes of 1 MiB and one byte more
  // pin the limit from both sides.
  const Case cases[] = {
      {"a FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0644), 0); },
       "not a regular file"},
      {"a link to /dev/zero", [](const std::string& f) { fs::create_symlink("/dev/zero", f); },
       "not a regular file"},
      {"a link to /dev/null", [](const std::string& f) { fs::create_symlink("/dev/null", f); },
       "not a regular file"},
      {"a socket",
       [](const std::string& f) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         // Zeroed so that the path is terminated: copy below adds no zero byte, and the strict
         // length check leaves room for one.
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(f.size(), sizeof addr.sun_path);
         f.copy(addr.sun_path, f.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         // Closing the descriptor does not remove the name that bind created, so the socket is
         // still at the path when the load runs.
         close(fd);
       },
       "not a regular file"},
      {"one byte over 1 MiB",
       [&](const std::string& f) { std::ofstream(f, std::ios::binary) << padded(kMax + 1); },
       "file too large, over 1 MiB"},
      {"a sparse file of a terabyte",
       [](const std::string& f) {
         // The temporary stream is closed at the end of this statement, so its bytes are written
         // before the resize. Extending the file then leaves a hole that reads as zeros, which on
         // a file system with sparse files takes next to no disk space.
         std::ofstream(f, std::ios::binary) << "<localconfig/>";
         fs::resize_file(f, std::uintmax_t{1} << 40);
       },
       "file too large, over 1 MiB"},
      {"exactly 1 MiB",
       [&](const std::string& f) { std::ofstream(f, std::ios::binary) << padded(kMax); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, because mkfifo, create_symlink and bind fail when the path
    // already exists.
    const BaseDir dir;
    c.make(dir.File());
    const Result<LocalConfig> r = ReadLocalConfig(dir.Path());
    // An empty want stands for success, and the failure text of a good result is empty, so one
    // comparison covers both outcomes.
    EXPECT_EQ(r.Fault().text, c.want.empty() ? "" : "read " + dir.File() + ": " + c.want);
    if (r.Ok()) {
      EXPECT_EQ(r.Value().Get("k"), "v");
    }
  }
}

// What one value, one name, the nesting and the number of keys may be, each
// refused past its cap with its own text and taken at it.
TEST(ParseLocalConfig, RefusesWhatGoesPastACap) {
  std::string keys;
  for (int i = 0; i < 10000; ++i) {
    std::string name = "k";  // not "k" + ...: a -Wrestrict false alarm of g++ 12
    name += std::to_string(i);
    keys += Key(name, "v");
  }
  const auto nested = [](int depth) {
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
      open += "<a>";
      close += "</a>";
    }
    return open + close;
  };
  struct Case {
    const char* what;
    std::string doc;
    std::string want;  // "" for a load that succeeds
  };
  const Case cases[] = {
      {"a value of 64 KiB", Doc(Key("zimbra_server_hostname", std::string(64 << 10, 'h'))), ""},
      {"a value of 64 KiB and a byte",
       Doc(Key("k", "v") + "\n" + Key("zimbra_server_hostname", std::string((64 << 10) + 1, 'h'))),
       "localconfig.xml line 4: value of key \"zimbra_server_hostname\" over 64 KiB"},
      {"a value in many pieces",
       Doc(Key("zimbra_ldap_password",
               std::string(40 << 10, 'p') + "&amp;" + std::string(40 << 10, 'p'))),
       "localconfig.xml line 2: value of key \"zimbra_ldap_password\" over 64 KiB"},
      {"a name of 1 KiB", Doc(Key(std::string(1 << 10, 'n'), "v")), ""},
      {"a name of 1 KiB and a byte", Doc(Key(std::string((1 << 10) + 1, 'n'), "v")),
       "localconfig.xml line 2: key name over 1 KiB"},
      {"16 elements deep", Doc(Key("k", "v") + nested(15)), ""},
      {"17 elements deep", Doc(Key("k", "v") + nested(16)),
       "localconfig.xml line 3: elements nested over 16 deep"},
      {"10000 keys", Doc(keys), ""},
      {"10001 keys", Doc(keys + Key("one", "more")), "localconfig.xml line 10002: over 10000 keys"},
  };
  for (const Case& c : cases) {
    const Result<LocalConfig> r = ParseLocalConfig(c.doc);
    EXPECT_EQ(r.Fault().text, c.want) << c.what;
  }
}

TEST(LocalConfig, WipeValuesLeavesNoValue) {
  // Not const, because WipeValues changes the table inside the result. The two values differ in
  // length so that, with the usual small-string storage, one is held on the heap and the other
  // inside the string object.
  Result<LocalConfig> r = ParseLocalConfig(
      Doc(Key("zimbra_ldap_password", "s3cret-and-long-enough-for-the-heap") + Key("short", "s3")));
  ASSERT_TRUE(r.Ok()) << r.Fault().text;
  LocalConfig& config = r.Value();
  config.WipeValues();
  EXPECT_EQ(config.Get("zimbra_ldap_password"), "");
  EXPECT_EQ(config.Get("short"), "");
}

// Root reads every file, so the refusal is seen from an unprivileged child.
TEST(ReadLocalConfig, ReportsAFileThatMayNotBeRead) {
  const BaseDir dir;
  dir.Write(Doc(Key("k", "v")));
  // Search permission for group and others lets the unprivileged child pass through both
  // directories. Without it the open would be denied on the way, with the same text, and the
  // file's own mode would not be tested.
  fs::permissions(dir.Path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir.Path() + "/conf",
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Takes the owner's read permission too, so the refusal also comes when the tests run as an
  // ordinary user and no change of user is made.
  fs::permissions(dir.File(), fs::perms::none);

  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // Giving up root cannot be undone with setuid, so it happens in a child and the test process
  // keeps its rights.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so the destructor of dir does not run there and remove the
  // directory under the parent, and the child does not go on into the remaining tests.
  if (pid == 0) {
    ::close(pipefd[0]);
    std::string out;
    // The order matters: supplementary groups and group id go first, because after setuid the
    // process no longer has the right to change them. A process that is not root skips all three
    // calls.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      // Sent through the pipe in place of a failure text; the parent compares it word for word to
      // decide on a skip.
      out = "cannot drop privileges";
    } else {
      out = ReadLocalConfig(dir.Path()).Fault().text;
    }
    (void)!::write(pipefd[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  // The parent has closed its own copy of the write end by now; with that still open, the loop
  // below would wait for an end of input that does not come.
  std::string got;
  char buf[512];
  // Reads until the child's end is closed, which also joins a text that arrives in pieces. The
  // pipe is emptied before waitpid, so the child cannot be stuck writing while the parent waits
  // for it.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Tells a child that crashed from one that finished and reported an empty text, which would mean
  // the load had succeeded.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (got == "cannot drop privileges") GTEST_SKIP() << "uid 65534 is not available here";
  EXPECT_EQ(got, "open " + dir.File() + ": permission denied");
}

// A table that no load has filled answers every key with empty text.
TEST(LocalConfig, IsEmptyUntilSet) {
  // Get on a table with no entries has to cope with the empty key as well, which is a real key
  // once a document has a key without a name.
  const LocalConfig empty;
  EXPECT_EQ(empty.Get("ldap_host"), "");
  EXPECT_EQ(empty.Get(""), "");
}

// Both results are alive when they are compared, and the first is looked at only after the second
// load. The key "old" would show entries carried over into the second table, and "both" would show
// one load overwriting the other.
TEST(ReadLocalConfig, EachReadIsATableOfItsOwn) {
  const BaseDir first;
  first.Write(Doc(Key("old", "1") + Key("both", "2")));
  const BaseDir second;
  second.Write(Doc(Key("both", "3")));
  const Result<LocalConfig> a = ReadLocalConfig(first.Path());
  const Result<LocalConfig> b = ReadLocalConfig(second.Path());
  ASSERT_TRUE(a.Ok() && b.Ok());
  EXPECT_EQ(a.Value().Get("both"), "2");
  EXPECT_EQ(b.Value().Get("old"), "");
  EXPECT_EQ(b.Value().Get("both"), "3");
}

TEST(ParseLocalConfig, DecodesTheBytesItIsGiven) {
  // The same decoding is expected as from a file: "a&amp;b" is stored under "a&b", and " x\r\n"
  // keeps its blank while its CR LF becomes one LF.
  const std::string doc = Doc(Key("ldap_host", "ldap.example.com") + Key("a&amp;b", " x\r\n"));
  const Result<LocalConfig> parsed = ParseLocalConfig(doc);
  ASSERT_TRUE(parsed.Ok()) << parsed.Fault().text;
  EXPECT_EQ(parsed.Value().Get("ldap_host"), "ldap.example.com");
  EXPECT_EQ(parsed.Value().Get("a&b"), " x\n");
  // The view passed next drops the 7 bytes of "garbage", so it ends inside the buffer with no zero
  // byte after it.
  const std::string with_tail = "<localconfig>" + Key("k", "v") + "</localconfig>garbage";
  const Result<LocalConfig> view =
      ParseLocalConfig(std::string_view(with_tail).substr(0, with_tail.size() - 7));
  ASSERT_TRUE(view.Ok()) << view.Fault().text;
  EXPECT_EQ(view.Value().Get("k"), "v");
  EXPECT_EQ(ParseLocalConfig("").Fault().text, "EOF");
  // The first 13 bytes are just "<localconfig>". The closing tag is still in the buffer behind the
  // view, so the expected end of input shows that the length of the view is what counts.
  EXPECT_EQ(ParseLocalConfig(std::string_view(with_tail).substr(0, 13)).Fault().text,
            "XML syntax error on line 1: unexpected EOF");
  EXPECT_EQ(ParseLocalConfig("<LocalConfig/>").Fault().text,
            "expected element type <localconfig> but have <LocalConfig>");
}

}  // namespace
}  // namespace tarvik::zimbra
