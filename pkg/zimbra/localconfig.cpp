#include "pkg/zimbra/localconfig.hpp"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "pkg/ascii/ascii.hpp"
#include "pkg/oserr/oserr.hpp"
#include "pkg/quote/quote.hpp"

namespace tarvik::zimbra {
namespace {

constexpr std::string_view kFileName = "conf/localconfig.xml";

std::string ConfigPath(std::string_view base_path) {
  std::string joined(base_path);
  joined += '/';
  joined += kFileName;
  return joined;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  // Nothing was written, so a failing close loses nothing.
  ~FileCloser() { (void)::close(fd_); }

 private:
  int fd_;
};

// Reads the whole file into data; returns "" or the failure's text.
std::string ReadFile(const std::string& path, std::string& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + ErrnoText(errno);
  const FileCloser closer(fd);
  try {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      data.reserve(static_cast<std::size_t>(st.st_size));
    }
    std::array<char, 1 << 16> chunk{};
    for (;;) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n == 0) return "";
      if (n < 0) {
        if (errno == EINTR) continue;
        return "read " + path + ": " + ErrnoText(errno);
      }
      data.append(chunk.data(), static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return "read " + path + ": " + ErrnoText(ENOMEM);
  }
}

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

// One pass of expat over the document, collecting the key elements that are
// direct children of the root. Expat is told the document is UTF-8 whatever
// it declares, and the declaration is checked here instead.
class Decoder {
 public:
  explicit Decoder(std::string_view doc)
      : doc_(doc), parser_(XML_ParserCreateNS("UTF-8", kNsSep)) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }

  // Returns "" or the failure's text; keys() holds the keys on success.
  std::string Run();
  std::vector<LocalconfigKey>& Keys() { return keys_; }

 private:
  void InstallHandlers();
  std::string Outcome();
  void Stop(std::string failure);
  std::string SyntaxError(unsigned long line, std::string_view what) const;
  void StartElement(const XML_Char* name, const XML_Char** atts);
  void EndElement();

  static Decoder& Self(void* user) { return *static_cast<Decoder*>(user); }

  std::string_view doc_;
  XML_Parser parser_;
  std::vector<LocalconfigKey> keys_;
  std::string failure_;   // set by a handler that refused the document
  bool stopped_ = false;  // expat may call a handler or two after a stop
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

std::string Decoder::Run() {
  if (parser_ == nullptr) return "xml: " + ErrnoText(ENOMEM);
  // expat recognises UTF-16 by a byte order mark or a NUL in the first two
  // bytes even when told the document is UTF-8. Neither can start a UTF-8
  // document (FE and FF never occur in UTF-8, NUL never in XML), so such a
  // file is refused as the bytes it is.
  const bool utf16_bom = doc_.starts_with("\xFE\xFF") || doc_.starts_with("\xFF\xFE");
  if (utf16_bom || doc_.substr(0, 2).find('\0') != std::string_view::npos) {
    return SyntaxError(1, "not well-formed (invalid token)");
  }
  InstallHandlers();
  // XML_Parse takes an int length, so a huge file goes in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  std::size_t off = 0;
  XML_Status status = XML_STATUS_OK;
  do {
    const std::size_t n = std::min(kSlice, doc_.size() - off);
    const bool last = off + n == doc_.size();
    status =
        XML_Parse(parser_, doc_.data() + off, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
    off += n;
  } while (status == XML_STATUS_OK && off < doc_.size());
  return Outcome();
}

std::string Decoder::Outcome() {
  if (!failure_.empty()) return failure_;
  if (root_done_) return "";
  const XML_Error code = XML_GetErrorCode(parser_);
  switch (code) {
    case XML_ERROR_NO_ELEMENTS:
      if (!root_seen_ && !in_doctype_) return "EOF";
      [[fallthrough]];
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
      // The input ran out inside something; count lines the way a reader
      // that got to the end would.
      return SyntaxError(std::count(doc_.begin(), doc_.end(), '\n') + 1, "unexpected EOF");
    case XML_ERROR_NO_MEMORY:
      return "xml: " + ErrnoText(ENOMEM);
    default: {
      const XML_LChar* what = XML_ErrorString(code);
      return SyntaxError(XML_GetCurrentLineNumber(parser_),
                         what != nullptr ? what : "error " + std::to_string(code));
    }
  }
}

void Decoder::Stop(std::string failure) {
  failure_ = std::move(failure);
  stopped_ = true;
  XML_StopParser(parser_, XML_FALSE);
}

std::string Decoder::SyntaxError(unsigned long line, std::string_view what) const {
  std::string text = "XML syntax error on line " + std::to_string(line) + ": ";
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
  // Expanding entities declared in the document is how a few hundred bytes
  // become gigabytes; no configuration file needs them, so the first
  // declaration ends the parse before anything is expanded.
  XML_SetEntityDeclHandler(
      parser_, [](void* user, const XML_Char* name, int, const XML_Char*, int, const XML_Char*,
                  const XML_Char*, const XML_Char*, const XML_Char*) {
        Decoder& d = Self(user);
        if (d.stopped_) return;
        d.Stop(d.SyntaxError(XML_GetCurrentLineNumber(d.parser_),
                             "entity " + Quote(name) +
                                 " is declared; only the predefined entities and character "
                                 "references are supported"));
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
    if (!d.stopped_ && d.in_value_ && d.depth_ == 3)
      d.text_.append(s, static_cast<std::size_t>(len));
  });
}

void Decoder::StartElement(const XML_Char* name, const XML_Char** atts) {
  if (stopped_) return;
  if (lenient_entities_) {
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    const int count = XML_GetCurrentByteCount(parser_);
    if (at >= 0 && count > 0 && static_cast<std::size_t>(at) + count <= doc_.size() &&
        HasUndefinedEntity(doc_.substr(static_cast<std::size_t>(at), count))) {
      Stop(SyntaxError(XML_GetCurrentLineNumber(parser_),
                       XML_ErrorString(XML_ERROR_UNDEFINED_ENTITY)));
      return;
    }
  }
  const std::string_view local = LocalName(name);
  if (depth_ == 0) {
    if (local != "localconfig") {
      Stop("expected element type <localconfig> but have <" + std::string(local) + ">");
      return;
    }
    root_seen_ = true;
  } else if (depth_ == 1 && local == "key") {
    in_key_ = true;
    LocalconfigKey& key = keys_.emplace_back();
    // Attributes past the specified ones are defaults from the document
    // type, which is not ours to apply.
    const int specified = XML_GetSpecifiedAttributeCount(parser_);
    for (int i = 0; i + 1 < specified; i += 2) {
      if (LocalName(atts[i]) == "name") key.name = atts[i + 1];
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
    keys_.back().value = std::move(text_);
    text_.clear();
  }
}

}  // namespace

Result<LocalConfig> ReadLocalConfig(std::string_view base_path) {
  const std::string path = ConfigPath(base_path);
  std::string doc;
  if (std::string err = ReadFile(path, doc); !err.empty()) return Failure{std::move(err)};
  return ParseLocalConfig(doc);
}

Result<LocalConfig> ParseLocalConfig(std::string_view document) {
  Decoder decoder(document);
  if (std::string err = decoder.Run(); !err.empty()) return Failure{std::move(err)};
  LocalConfig config;
  for (LocalconfigKey& key : decoder.Keys()) config.Set(std::move(key.name), std::move(key.value));
  return config;
}

void LocalConfig::Set(std::string key, std::string value) {
  values_.insert_or_assign(std::move(key), std::move(value));
}

std::string LocalConfig::Get(std::string_view key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? "" : it->second;
}

}  // namespace tarvik::zimbra
