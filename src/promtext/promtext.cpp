/*
 * Turns gauge families into exposition text, parses such text back into readings, and swaps or
 * reads the files that hold it. The text half mirrors itself: QuotedValue undoes the escapes that
 * AppendEscaped writes, so FindValue can match label sets by plain equality. The file half shares
 * one naming pattern: what WriteAtomically creates, IsTemporaryOf has to recognise, so the two
 * change together. No state outlives a call; descriptors are closed before each function returns.
 */
#include "promtext/promtext.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/fd.hpp"
#include "base/oserr.hpp"
#include "base/utf8.hpp"

namespace tarvik::promtext {
namespace {

// Valid UTF-8 as it is, each bad byte as U+FFFD, and the escapes that the
// format gives: a backslash, a line feed, and in label values a double quote.
void AppendEscaped(std::string& out, std::string_view text, bool quote) {
  // The decoded width drives the loop, so it must be at least 1 for a bad byte too, or the loop
  // would not end. Testing the single byte text[i] is enough: in valid UTF-8 an ASCII byte is
  // never part of a longer sequence.
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Rune r = utf8::DecodeRune(text, i);
    if (!r.valid) {
      utf8::AppendRune(out, U'\uFFFD');
    } else if (text[i] == '\\') {
      out += "\\\\";
    } else if (text[i] == '\n') {
      out += "\\n";
    } else if (quote && text[i] == '"') {
      out += "\\\"";
    } else {
      out.append(text.substr(i, r.width));
    }
    i += r.width;
  }
}

// Without labels the key is the bare name, with no braces. Only label values are escaped; the name
// and the label keys go out as given.
std::string SampleKey(std::string_view name, const Labels& labels) {
  std::string out(name);
  if (labels.empty()) return out;
  out += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ',';
    out += labels[i].first;
    out += "=\"";
    AppendEscaped(out, labels[i].second, true);
    out += '"';
  }
  out += '}';
  return out;
}

// A label value as the exposition format writes it, unescaped; pos is just
// after its opening quote, and is left after its closing one.
std::optional<std::string> QuotedValue(std::string_view line, std::size_t& pos) {
  std::string out;
  while (pos < line.size()) {
    const char c = line[pos++];
    if (c == '"') return out;
    // A backslash that ends the line has nothing to escape and is kept, but the value is then
    // unclosed and the result is nullopt.
    if (c != '\\' || pos == line.size()) {
      out += c;
      continue;
    }
    const char e = line[pos++];
    // Only n changes its meaning; any other escaped character stands for itself, which covers both
    // the backslash and the quote.
    out += e == 'n' ? '\n' : e;
  }
  return std::nullopt;
}

// For y{a="1",b="2"} 2.5 1700000000 the name ends at the brace, the loop collects a and b, and the
// rest is cut at its first space, leaving 2.5.
std::optional<Reading> ReadSample(std::string_view line) {
  Reading s;
  std::size_t pos = line.find_first_of("{ ");
  if (pos == std::string_view::npos || pos == 0) return std::nullopt;
  s.name = std::string(line.substr(0, pos));
  if (line[pos] == '{') {
    ++pos;
    while (pos < line.size() && line[pos] != '}') {
      const std::size_t eq = line.find("=\"", pos);
      if (eq == std::string_view::npos) return std::nullopt;
      std::string key(line.substr(pos, eq - pos));
      pos = eq + 2;
      std::optional<std::string> value = QuotedValue(line, pos);
      if (!value) return std::nullopt;
      s.labels.emplace_back(std::move(key), std::move(*value));
      // The comma is optional here, so a trailing one before the closing brace is accepted.
      if (pos < line.size() && line[pos] == ',') ++pos;
    }
    if (pos >= line.size()) return std::nullopt;
    ++pos;
  }
  std::string_view rest = line.substr(pos);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find(' '));
  // strtod needs a terminated string, which a view into the line is not.
  const std::string value(rest);
  char* end = nullptr;
  s.value = std::strtod(value.c_str(), &end);
  // strtod on an empty string returns 0 with end at the terminator, so emptiness needs its own
  // test. "x1" stops at the x, and NaN parses but is not finite.
  if (value.empty() || *end != '\0' || !std::isfinite(s.value)) return std::nullopt;
  return s;
}

}  // namespace

std::string Format(const std::vector<Family>& families) {
  std::string out;
  for (const Family& f : families) {
    if (f.samples.empty()) continue;
    out += "# HELP " + f.name + ' ';
    AppendEscaped(out, f.help, false);
    out += "\n# TYPE " + f.name + " gauge\n";
    for (const Sample& s : f.samples) {
      out += SampleKey(f.name, s.labels);
      out += ' ';
      // The value is copied unchecked; Number gives text in the right form.
      out += s.value;
      out += '\n';
    }
  }
  return out;
}

std::string Number(double value) {
  // to_chars would spell these "nan" and "inf".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308.
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  if (ec != std::errc()) return "NaN";
  return {buf.data(), end};
}

std::optional<std::string> Reading::Label(std::string_view key) const {
  for (const auto& [k, v] : labels) {
    if (k == key) return v;
  }
  return std::nullopt;
}

std::vector<Reading> Read(std::string_view text) {
  std::vector<Reading> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // With no line feed left, nl + 1 would wrap to 0 and the loop would never advance.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (std::optional<Reading> s = ReadSample(line)) out.push_back(std::move(*s));
  }
  return out;
}

// Label order counts, and the first match wins if a sample is repeated.
std::optional<double> FindValue(std::string_view text, std::string_view name,
                                const Labels& labels) {
  for (const Reading& r : Read(text)) {
    if (r.name == name && r.labels == labels) return r.value;
  }
  return std::nullopt;
}

Result<void> WriteAtomically(const std::string& dir, const std::string& name,
                             std::string_view text) {
  const std::string path = dir + "/" + name;
  // A leading dot and a random tail: neither "*.prom" nor a name another
  // run could pick at the same time.
  std::string tmp = dir + "/." + name + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so from here tmp names the real file.
  Fd fd(mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.Get() < 0) return Failure{"create a file in " + dir + ": " + ErrnoText(errno)};
  // Callers build the Failure, errno text included, before unlink can change errno.
  const auto fail = [&tmp](Failure f) {
    (void)unlink(tmp.c_str());
    return f;
  };
  // mkostemp makes it 0600; the collector runs as another user.
  if (fchmod(fd.Get(), 0644) != 0) return fail(Failure{"chmod " + tmp + ": " + ErrnoText(errno)});
  if (Result<void> w = WriteAll(fd.Get(), text, tmp); !w.Ok()) return fail(std::move(w).Fault());
  // Before the rename: otherwise a crash could leave the final name on a file whose data never
  // reached the disk.
  if (fsync(fd.Get()) != 0) return fail(Failure{"fsync " + tmp + ": " + ErrnoText(errno)});
  if (fd.Close() != 0) return fail(Failure{"close " + tmp + ": " + ErrnoText(errno)});
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    return fail(Failure{"rename " + tmp + " to " + path + ": " + ErrnoText(errno)});
  }
  // The rename itself reaches the disk with the directory. The file is in
  // place whatever this says, so a failure here is not one of the write.
  Fd d(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.Get() >= 0) (void)fsync(d.Get());
  return {};
}

namespace {

// Whether entry is a name that WriteAtomically gives name's temporaries:
// ".NAME." and the six letters or digits that mkostemp puts in place of
// "XXXXXX".
bool IsTemporaryOf(std::string_view entry, const std::string& name) {
  // For "a.prom" the head is ".a.prom.", 8 characters, so a match is exactly 14 long.
  const std::string head = "." + name + ".";
  if (entry.size() != head.size() + 6 || !entry.starts_with(head)) return false;
  for (const char c : entry.substr(head.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

}  // namespace

void RemoveStaleTemporaries(const std::string& dir, const std::string& name,
                            std::chrono::seconds older_than) {
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* listing = fdopendir(dir_fd);
  if (listing == nullptr) {
    (void)close(dir_fd);
    return;
  }
  // With older_than 3600 at time 10000 the cutoff is 6400: a file changed at 6399 goes, one at
  // 6400 stays.
  const std::time_t cutoff = std::time(nullptr) - older_than.count();
  while (const dirent* entry = readdir(listing)) {
    if (!IsTemporaryOf(entry->d_name, name)) continue;
    struct stat st {};
    if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_mtime >= cutoff) continue;
    (void)unlinkat(dir_fd, entry->d_name, 0);
  }
  // Closes dir_fd too.
  (void)closedir(listing);
}

std::string ReadSmallFile(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; O_NOFOLLOW refuses a
  // symlink as the last component.
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.Get() < 0) return {};
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string out;
  std::array<char, 4096> buf{};
  while (out.size() < max_bytes) {
    const ssize_t n = read(fd.Get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  // The loop reads whole buffers and can overshoot: with max_bytes 4, a 10-byte file arrives at
  // once and is cut here.
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

}  // namespace tarvik::promtext
