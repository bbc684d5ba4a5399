#include "localconfig/localconfig.hpp"

#include <expat.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "base/ascii.hpp"
#include "base/fd.hpp"
#include "base/oserr.hpp"
#include "base/quote.hpp"
#include "base/wipe.hpp"

namespace tarvik::zimbra {
namespace {

constexpr std::string_view kFileName = "conf/localconfig.xml";
// What the file and its parts may be. A real configuration is a few tens of
// KB: some two hundred keys, three elements deep (localconfig, key, value),
// names of under 64 bytes, values of under 1 KB (the longest are Java
// options and URL lists). The caps are many times that and keep what the
// file can make the probe hold to a few MB, whatever it says.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;
constexpr std::size_t kMaxValue = std::size_t{64} << 10;
constexpr std::size_t kMaxName = std::size_t{1} << 10;
constexpr int kMaxDepth = 16;
constexpr std::size_t kMaxKeys = 10000;

std::string ConfigPath(std::string_view base_path) {
  std::string joined(base_path);
  joined += '/';
  joined += kFileName;
  return joined;
}

// Wipes a string at the end of its scope, on every way out.
class Wiper {
 public:
  explicit Wiper(std::string& s) : s_(s) {}
  Wiper(const Wiper&) = delete;
  Wiper& operator=(const Wiper&) = delete;
  ~Wiper() { WipeString(s_); }

 private:
  std::string& s_;
};

Failure TooLarge() {
  return Failure{"file too large, over " + std::to_string(kMaxFileSize >> 20) + " MiB"};
}

Failure NotRegular() {
  return Failure{"not a regular file"};
}

// Reads the whole of the open file fd into data. Failures read as what went
// wrong; ReadFile names the file before them. Only a regular file is read,
// and never more than kMaxFileSize of it, however the file grows meanwhile.
Result<void> ReadOpen(int fd, std::string& data) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Failure{ErrnoText(errno)};
  if (S_ISDIR(st.st_mode)) return Failure{ErrnoText(EISDIR)};
  if (!S_ISREG(st.st_mode)) return NotRegular();
  if (st.st_size > static_cast<off_t>(kMaxFileSize)) return TooLarge();
  try {
    // One byte more than the file holds, so that its end is seen without a
    // reallocation, which would leave a copy of the password behind.
    data.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t len = 0;
    for (;;) {
      if (len == data.size()) {
        if (len > kMaxFileSize) return TooLarge();
        // The file grew after fstat.
        std::string bigger(std::min(kMaxFileSize + 1, 2 * len), '\0');
        std::copy_n(data.data(), len, bigger.data());
        WipeString(data);
        data.swap(bigger);
      }
      const ssize_t n = ::read(fd, data.data() + len, data.size() - len);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        return Failure{ErrnoText(errno)};
      }
      len += static_cast<std::size_t>(n);
    }
    if (len > kMaxFileSize) return TooLarge();
    data.resize(len);
    return {};
  } catch (const std::bad_alloc&) {
    return Failure{ErrnoText(ENOMEM)};
  }
}

// Reads the whole file into data. The open does not wait (a FIFO would
// block it until a writer came).
Result<void> ReadFile(const std::string& path, std::string& data) {
  // Nothing is written to it, so a failing close loses nothing.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  Result<void> read;
  if (fd.Get() < 0) {
    const int err = errno;
    // A socket cannot be opened at all; it is refused as what it is.
    struct stat st {};
    if (err != ENXIO || ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      return Failure{"open " + path + ": " + ErrnoText(err), Failure::Kind::kSystem, 0, err};
    }
    read = NotRegular();
  } else {
    read = ReadOpen(fd.Get(), data);
  }
  if (!read.Ok()) return Failure{"read " + path + ": " + read.Fault().text};
  return read;
}

// Expat's memory, wiped when it is given back: its buffers hold the
// document, password included.
void* WipingRealloc(void* old, std::size_t size) {
  if (old == nullptr) return std::malloc(size);
  void* fresh = std::malloc(size);
  if (fresh == nullptr) return nullptr;
  const std::size_t had = malloc_usable_size(old);
  std::memcpy(fresh, old, std::min(had, size));
  explicit_bzero(old, had);
  std::free(old);
  return fresh;
}

void WipingFree(void* p) {
  if (p == nullptr) return;
  explicit_bzero(p, malloc_usable_size(p));
  std::free(p);
}

const XML_Memory_Handling_Suite kWipingMemory = {std::malloc, WipingRealloc, WipingFree};

struct LocalconfigKey {
  std::string name;
  std::string value;
};

// Expat hands names over as "<namespace><sep><local>". A control character
// cannot occur in an XML name or, as a character reference, in a namespace
// name, so it never splits a name in the wrong place.
constexpr XML_Char kNsSep = '\x01';

std::string_view LocalName(const XML_Char* name) {
  const std::string_view n(name);
  const std::size_t sep = n.rfind(kNsSep);
  return sep == std::string_view::npos ? n : n.substr(sep + 1);
}

bool IsUtf8Name(std::string_view enc) {
  constexpr std::string_view kUtf8 = "utf-8";
  return std::equal(enc.begin(), enc.end(), kUtf8.begin(), kUtf8.end(),
                    [](char a, char b) { return ascii::ToLower(a) == b; });
}

// Whether well-formed markup refers to an entity other than the five that
// XML predefines; character references are fine.
bool HasUndefinedEntity(std::string_view markup) {
  for (std::size_t amp = markup.find('&'); amp != std::string_view::npos;
       amp = markup.find('&', amp + 1)) {
    const std::size_t semi = markup.find(';', amp);
    if (semi == std::string_view::npos) return true;
    const std::string_view name = markup.substr(amp + 1, semi - amp - 1);
    if (name.empty()) return true;
    if (name.front() == '#') continue;
    if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") {
      return true;
    }
  }
  return false;
}

// Feeds expat the pieces in turn, each in slices (XML_Parse takes an int
// length), the last with isFinal set; stops at the first failure or stop.
XML_Status Feed(XML_Parser parser, std::initializer_list<std::string_view> pieces) {
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  std::size_t left = 0;
  for (const std::string_view piece : pieces) left += piece.size();
  XML_Status status = XML_STATUS_OK;
  for (const std::string_view piece : pieces) {
    std::size_t off = 0;
    do {
      const std::size_t n = std::min(kSlice, piece.size() - off);
      left -= n;
      status = XML_Parse(parser, piece.data() + off, static_cast<int>(n),
                         left == 0 ? XML_TRUE : XML_FALSE);
      off += n;
    } while (status == XML_STATUS_OK && off < piece.size());
    if (status != XML_STATUS_OK) return status;
  }
  return status;
}

// Where the internal subset of the document type stands, from its "[" up to
// the declaration's closing ">" (not included); empty when the document has
// none. The subset is found by expat, which stops at the declaration's end,
// before any entity could be used.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

Span InternalSubset(std::string_view doc) {
  struct Scan {
    XML_Parser parser;
    Span span;
    bool open = false;
  };
  Scan scan{XML_ParserCreate_MM("UTF-8", &kWipingMemory, nullptr), {}, false};
  if (scan.parser == nullptr) return {};
  XML_SetUserData(scan.parser, &scan);
  XML_SetDoctypeDeclHandler(
      scan.parser,
      [](void* user, const XML_Char*, const XML_Char*, const XML_Char*, int has_internal_subset) {
        Scan& sc = *static_cast<Scan*>(user);
        if (has_internal_subset == 0) return;
        sc.open = true;
        sc.span.begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(sc.parser));
      },
      [](void* user) {
        Scan& sc = *static_cast<Scan*>(user);
        if (sc.open) sc.span.end = static_cast<std::size_t>(XML_GetCurrentByteIndex(sc.parser));
        XML_StopParser(sc.parser, XML_FALSE);
      });
  XML_SetStartElementHandler(scan.parser, [](void* user, const XML_Char*, const XML_Char**) {
    XML_StopParser(static_cast<Scan*>(user)->parser, XML_FALSE);
  });
  (void)Feed(scan.parser, {doc});
  XML_ParserFree(scan.parser);
  if (scan.span.end <= scan.span.begin || scan.span.end > doc.size()) return {};
  return scan.span;
}

// One pass of expat over the document, collecting the key elements that are
// direct children of the root. Expat is told the document is UTF-8 whatever
// it declares, and the declaration is checked here instead.
class Decoder {
 public:
  explicit Decoder(std::string_view doc)
      : doc_(doc), parser_(XML_ParserCreate_MM("UTF-8", &kWipingMemory, &kNsSep)) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }

  // On success Keys() holds the keys.
  Result<void> Run();
  std::deque<LocalconfigKey>& Keys() { return keys_; }

 private:
  void InstallHandlers();
  Result<void> Outcome();
  void Stop(std::string failure);
  std::string SyntaxError(unsigned long line, std::string_view what) const;
  // A cap of the file's parts that the document goes past, where it does.
  std::string Limit(std::string_view what) const;
  void StartElement(const XML_Char* name, const XML_Char** atts);
  void EndElement();

  static Decoder& Self(void* user) { return *static_cast<Decoder*>(user); }

  std::string_view doc_;
  XML_Parser parser_;
  // A deque never moves its elements, so no stale copy of a value is left
  // in memory that it gave back.
  std::deque<LocalconfigKey> keys_;
  std::optional<Failure> failure_;  // set by a handler that refused the document
  bool stopped_ = false;            // expat may call a handler or two after a stop
  bool root_seen_ = false;
  bool root_done_ = false;
  bool in_doctype_ = false;
  // Set when the document type has an external subset or refers to a
  // parameter entity and is not standalone: expat then lets references to
  // undeclared entities pass, dropping them silently from attribute values.
  bool lenient_entities_ = false;
  int depth_ = 0;  // elements open around the current position
  bool in_key_ = false;
  bool in_value_ = false;
  std::string text_;  // the value element being read
};

Result<void> Decoder::Run() {
  if (parser_ == nullptr) return Failure{"xml: " + ErrnoText(ENOMEM)};
  // expat recognises UTF-16 by a byte order mark or a NUL in the first two
  // bytes even when told the document is UTF-8. Neither can start a UTF-8
  // document (FE and FF never occur in UTF-8, NUL never in XML), so such a
  // file is refused as the bytes it is.
  const bool utf16_bom = doc_.starts_with("\xFE\xFF") || doc_.starts_with("\xFF\xFE");
  if (utf16_bom || doc_.substr(0, 2).find('\0') != std::string_view::npos) {
    return Failure{SyntaxError(1, "not well-formed (invalid token)")};
  }
  InstallHandlers();
  // The document type's declarations are skipped, not obeyed: expat is given
  // the internal subset as blanks (its line breaks kept, so that lines are
  // counted as in the file). No entity is then declared, so a reference to
  // one fails as undefined on its own line and nothing is ever expanded,
  // however the declarations nest.
  const Span subset = InternalSubset(doc_);
  if (subset.end > subset.begin) {
    std::string blanks(doc_.substr(subset.begin, subset.end - subset.begin));
    for (char& c : blanks) {
      if (c != '\n' && c != '\r') c = ' ';
    }
    (void)Feed(parser_, {doc_.substr(0, subset.begin), blanks, doc_.substr(subset.end)});
  } else {
    (void)Feed(parser_, {doc_});
  }
  return Outcome();
}

Result<void> Decoder::Outcome() {
  if (failure_) return *failure_;
  if (root_done_) return {};
  const XML_Error code = XML_GetErrorCode(parser_);
  switch (code) {
    case XML_ERROR_NO_ELEMENTS:
      if (!root_seen_ && !in_doctype_) return Failure{"EOF"};
      [[fallthrough]];
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      // The input ran out inside something; count lines the way a reader
      // that got to the end would.
      return Failure{
          SyntaxError(static_cast<std::size_t>(std::count(doc_.begin(), doc_.end(), '\n')) + 1,
                      "unexpected EOF")};
    case XML_ERROR_NO_MEMORY:
      return Failure{"xml: " + ErrnoText(ENOMEM)};
    default: {
      const XML_LChar* what = XML_ErrorString(code);
      return Failure{SyntaxError(XML_GetCurrentLineNumber(parser_),
                                 what != nullptr ? what : "error " + std::to_string(code))};
    }
  }
}

void Decoder::Stop(std::string failure) {
  failure_ = Failure{std::move(failure)};
  stopped_ = true;
  XML_StopParser(parser_, XML_FALSE);
}

std::string Decoder::SyntaxError(unsigned long line, std::string_view what) const {
  std::string text = "XML syntax error on line " + std::to_string(line) + ": ";
  text += what;
  return text;
}

std::string Decoder::Limit(std::string_view what) const {
  std::string text = "localconfig.xml line " + std::to_string(XML_GetCurrentLineNumber(parser_));
  text += ": ";
  text += what;
  return text;
}

void Decoder::InstallHandlers() {
  XML_SetUserData(parser_, this);
  XML_SetXmlDeclHandler(parser_, [](void* user, const XML_Char* version, const XML_Char* encoding,
                                    int /*standalone*/) {
    Decoder& d = Self(user);
    if (d.stopped_) return;
    if (version != nullptr && std::string_view(version) != "1.0") {
      d.Stop("xml: unsupported version " + Quote(version) + "; only version 1.0 is supported");
    } else if (encoding != nullptr && !IsUtf8Name(encoding)) {
      d.Stop("xml: unsupported encoding " + Quote(encoding) + "; only UTF-8 is supported");
    }
  });
  XML_SetDoctypeDeclHandler(
      parser_,
      [](void* user, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        Self(user).in_doctype_ = true;
      },
      [](void* user) { Self(user).in_doctype_ = false; });
  XML_SetNotStandaloneHandler(parser_, [](void* user) {
    Self(user).lenient_entities_ = true;
    return static_cast<int>(XML_STATUS_OK);
  });
  XML_SetSkippedEntityHandler(parser_, [](void* user, const XML_Char*, int is_parameter_entity) {
    Decoder& d = Self(user);
    if (d.stopped_ || is_parameter_entity != 0) return;
    d.Stop(d.SyntaxError(XML_GetCurrentLineNumber(d.parser_),
                         XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY)));
  });
  XML_SetElementHandler(
      parser_,
      [](void* user, const XML_Char* name, const XML_Char** atts) {
        Self(user).StartElement(name, atts);
      },
      [](void* user, const XML_Char*) { Self(user).EndElement(); });
  XML_SetCharacterDataHandler(parser_, [](void* user, const XML_Char* s, int len) {
    Decoder& d = Self(user);
    // Only the value element's own text: a child element's is skipped.
    if (d.stopped_ || !d.in_value_ || d.depth_ != 3) return;
    if (d.text_.size() + static_cast<std::size_t>(len) > kMaxValue) {
      d.Stop(d.Limit("value of key " + Quote(d.keys_.back().name) + " over " +
                     std::to_string(kMaxValue >> 10) + " KiB"));
      return;
    }
    d.text_.append(s, static_cast<std::size_t>(len));
  });
}

void Decoder::StartElement(const XML_Char* name, const XML_Char** atts) {
  if (stopped_) return;
  if (lenient_entities_) {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    const int count = XML_GetCurrentByteCount(parser_);
    if (at >= 0 && count > 0 &&
        static_cast<std::size_t>(at) + static_cast<std::size_t>(count) <= doc_.size() &&
        HasUndefinedEntity(
            doc_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(count)))) {
      Stop(SyntaxError(XML_GetCurrentLineNumber(parser_),
                       XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY)));
      return;
    }
  }
  if (depth_ >= kMaxDepth) {
    Stop(Limit("elements nested over " + std::to_string(kMaxDepth) + " deep"));
    return;
  }
  const std::string_view local = LocalName(name);
  if (depth_ == 0) {
    if (local != "localconfig") {
      Stop("expected element type <localconfig> but have <" + std::string(local) + ">");
      return;
    }
    root_seen_ = true;
  } else if (depth_ == 1 && local == "key") {
    if (keys_.size() == kMaxKeys) {
      Stop(Limit("over " + std::to_string(kMaxKeys) + " keys"));
      return;
    }
    in_key_ = true;
    LocalconfigKey& key = keys_.emplace_back();
    // Attributes past the specified ones are defaults from the document
    // type, which is not ours to apply.
    const int specified = XML_GetSpecifiedAttributeCount(parser_);
    for (int i = 0; i + 1 < specified; i += 2) {
      if (LocalName(atts[i]) == "name") key.name = atts[i + 1];
    }
    if (key.name.size() > kMaxName) {
      Stop(Limit("key name over " + std::to_string(kMaxName >> 10) + " KiB"));
      return;
    }
  } else if (depth_ == 2 && in_key_ && local == "value") {
    in_value_ = true;
    text_.clear();
  }
  ++depth_;
}

void Decoder::EndElement() {
  if (stopped_) return;
  --depth_;
  if (depth_ == 0) {
    // Whatever follows the root element is not read, not even checked.
    root_done_ = true;
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  } else if (depth_ == 1 && in_key_) {
    in_key_ = false;
  } else if (depth_ == 2 && in_value_) {
    in_value_ = false;
    // Copied, not moved: a move would leave the bytes of a short value in
    // text_, which is wiped instead.
    keys_.back().value = text_;
    WipeString(text_);
  }
}

}  // namespace

Result<LocalConfig> ReadLocalConfig(std::string_view base_path) {
  const std::string path = ConfigPath(base_path);
  std::string doc;
  const Wiper wiper(doc);
  TARVIK_RETURN_IF_ERROR(ReadFile(path, doc));
  return ParseLocalConfig(doc);
}

Result<LocalConfig> ParseLocalConfig(std::string_view document) {
  Decoder decoder(document);
  if (Result<void> decoded = decoder.Run(); !decoded.Ok()) {
    return std::move(decoded).Fault();
  }
  LocalConfig config;
  for (LocalconfigKey& key : decoder.Keys()) {
    // Copied and then wiped: a move would leave a short value's bytes behind.
    config.Set(std::move(key.name), key.value);
    WipeString(key.value);
  }
  return config;
}

void LocalConfig::Set(std::string key, std::string value) {
  values_.insert_or_assign(std::move(key), std::move(value));
}

void LocalConfig::WipeValues() {
  for (auto& [key, value] : values_) WipeString(value);
}

std::string LocalConfig::Get(std::string_view key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? "" : it->second;
}

}  // namespace tarvik::zimbra
