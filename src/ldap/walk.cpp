// The walk of incoming messages (walk.hpp): BER headers read byte by byte,
// contents passed over in bulk.
#include "ldap/walk.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ldap/diagnostic.hpp"

namespace tarvik::ldap {

namespace {

// The tags the walk looks for (RFC 4511), each in one byte.
constexpr unsigned kSequence = 0x30;
constexpr unsigned kSet = 0x31;
constexpr unsigned kInteger = 0x02;
constexpr unsigned kOctetString = 0x04;
constexpr unsigned kEnumerated = 0x0a;
constexpr unsigned kSearchResultEntry = 0x64;  // [APPLICATION 4], constructed
constexpr unsigned kControls = 0xa0;           // [0], constructed
constexpr unsigned kConstructed = 0x20;

// Enough of an attribute's name to say which it is.
constexpr std::size_t kNameKept = 64;
// A length past any message's: liblber refuses what announces more than the
// client's cap long before.
constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 40;

// Whether an operation of tag is a response made of an LDAPResult (RFC
// 4511): bind, search result done, modify, add, delete, modify DN, compare
// and extended responses, each constructed.
bool IsResult(unsigned tag) {
  switch (tag) {
    case 0x61:
    case 0x65:
    case 0x67:
    case 0x69:
    case 0x6b:
    case 0x6d:
    case 0x6f:
    case 0x78:
      return true;
    default:
      return false;
  }
}

// A number read one content byte at a time, big-endian, two's complement;
// one of more than eight bytes wraps rather than overflows.
void TakeByte(std::int64_t& number, bool& known, unsigned char b) {
  number = known ? static_cast<std::int64_t>(static_cast<std::uint64_t>(number) * 256 + b)
                 : static_cast<signed char>(b);
  known = true;
}

}  // namespace

std::size_t MessageWalk::Feed(const unsigned char* bytes, std::size_t n) {
  const std::uint64_t start = pos_;
  std::size_t i = 0;
  while (i < n && !stopped_ && !refused_) {
    if (stage_ == Stage::kTag) {
      while (!stack_.empty() && pos_ >= stack_.back().end) stack_.pop_back();
      if (stack_.empty()) message_start_ = pos_;
    }
    switch (stage_) {
      case Stage::kTag:
        tag_ = bytes[i];
        tag_bytes_ = 0;
        // Most headers at once: a tag of one byte, a length of one.
        if ((tag_ & 0x1f) != 0x1f && i + 1 < n && bytes[i + 1] < 0x80) {
          length_ = bytes[i + 1];
          i += 2;
          pos_ += 2;
          Begin();
          break;
        }
        stage_ = (tag_ & 0x1f) == 0x1f ? Stage::kTagMore : Stage::kLength;
        ++i;
        ++pos_;
        break;
      case Stage::kTagMore: {
        // A tag of more than one byte is none of those looked for.
        const unsigned char b = bytes[i];
        tag_ = 0x100;
        ++i;
        ++pos_;
        if ((b & 0x80) == 0) {
          stage_ = Stage::kLength;
        } else if (++tag_bytes_ > 4) {
          SkipMessage();
        }
        break;
      }
      case Stage::kLength: {
        const unsigned char b = bytes[i];
        ++i;
        ++pos_;
        if (b < 0x80) {
          length_ = b;
          Begin();
        } else if (b == 0x80 || (b & 0x7f) > 8) {
          SkipMessage();  // indefinite, or longer than any length
        } else {
          length_ = 0;
          length_bytes_ = b & 0x7f;
          stage_ = Stage::kLengthMore;
        }
        break;
      }
      case Stage::kLengthMore:
        length_ = (length_ << 8) | bytes[i];
        ++i;
        ++pos_;
        if (--length_bytes_ == 0) {
          if (length_ > kMaxLength) {
            SkipMessage();
          } else {
            Begin();
          }
        }
        break;
      case Stage::kContent: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(content_, n - i));
        if (keep_ == Keep::kMessageId || keep_ == Keep::kCode) {
          for (std::size_t k = 0; k < take; ++k) {
            if (keep_ == Keep::kMessageId) {
              TakeByte(msgid_, msgid_known_, bytes[i + k]);
            } else {
              TakeByte(code_, code_known_, bytes[i + k]);
            }
          }
        } else if (keep_ == Keep::kName && name_.size() < kNameKept) {
          name_.append(reinterpret_cast<const char*>(bytes + i),
                       std::min(take, kNameKept - name_.size()));
        } else if (keep_ == Keep::kDiagnostic) {
          diagnostic_.append(reinterpret_cast<const char*>(bytes + i),
                             std::min(take, kDiagnosticKept - diagnostic_.size()));
        }
        i += take;
        pos_ += take;
        content_ -= take;
        if (keep_ == Keep::kDiagnostic && diagnostic_.size() == kDiagnosticKept) {
          RefuseDiagnostic();
          break;
        }
        if (content_ == 0) {
          keep_ = Keep::kNothing;
          stage_ = Stage::kTag;
        }
        break;
      }
    }
  }
  if (refusal_.empty()) return n;
  return message_start_ > start ? static_cast<std::size_t>(message_start_ - start) : 0;
}

void MessageWalk::Begin() {
  stage_ = Stage::kContent;
  content_ = length_;
  keep_ = Keep::kNothing;
  const std::uint64_t end = pos_ + length_;
  if (stack_.empty()) {
    // Framing that is not a message: libldap ends the connection on it.
    if (tag_ != kSequence) {
      stopped_ = true;
      return;
    }
    stack_.push_back({Kind::kMessage, end});
    msgid_known_ = false;
    msgid_ = 0;
    content_ = 0;
    stage_ = Stage::kTag;
    return;
  }
  if (end > stack_.back().end) {
    SkipMessage();  // overruns what holds it: libldap refuses the message
    return;
  }
  Frame& parent = stack_.back();
  const int index = parent.children++;
  Kind kind = Kind::kOther;
  switch (parent.kind) {
    case Kind::kMessage:
      if (index == 0) {
        // The message number, unless it is longer than any number.
        if (tag_ == kInteger && length_ > 0 && length_ <= 8) keep_ = Keep::kMessageId;
      } else if (index == 1) {
        // The operation: by now the number says whether it answers the
        // request awaited.
        if ((!msgid_known_ || msgid_ != awaited_) && ++unsolicited_ > kMaxUnsolicited) {
          Refuse("more than " + std::to_string(kMaxUnsolicited) + " unsolicited messages");
          return;
        }
        if (tag_ == kSearchResultEntry) kind = Kind::kEntry;
        if (IsResult(tag_)) {
          kind = Kind::kResult;
          answers_ = msgid_known_ && msgid_ == awaited_;
          code_known_ = false;
        }
      } else if (tag_ == kControls) {
        kind = Kind::kControls;
      }
      break;
    case Kind::kEntry:
      if (index == 1 && tag_ == kSequence) kind = Kind::kAttributes;
      break;
    case Kind::kAttributes:
      if (parent.children > kMaxAttributes) {
        Refuse("more than " + std::to_string(kMaxAttributes) + " attributes in one entry");
        return;
      }
      if (tag_ == kSequence) kind = Kind::kAttribute;
      break;
    case Kind::kAttribute:
      if (index == 0 && tag_ == kOctetString) {
        keep_ = Keep::kName;
        name_.clear();
        name_length_ = length_;
      } else if (index == 1 && tag_ == kSet) {
        kind = Kind::kValues;
      }
      break;
    case Kind::kValues:
      if (parent.children > kMaxValues) {
        std::string name = name_;
        if (name_length_ > name_.size()) name += "...";
        Refuse("more than " + std::to_string(kMaxValues) + " values of " + name + " in one entry");
        return;
      }
      break;
    case Kind::kResult:
      // resultCode, matchedDN, diagnosticMessage: the code is kept for the
      // failure that a long diagnostic message gives.
      if (index == 0 && tag_ == kEnumerated && length_ > 0 && length_ <= 8) {
        keep_ = Keep::kCode;
      } else if (index == 1 && tag_ == kOctetString && length_ > kMaxResultText) {
        Refuse("a matched DN over 64 KiB (" + std::to_string(length_) + " bytes)");
        return;
      } else if (index == 2 && tag_ == kOctetString && length_ > kMaxResultText) {
        keep_ = Keep::kDiagnostic;
        diagnostic_.clear();
        diagnostic_length_ = length_;
      }
      break;
    case Kind::kControls:
      if (parent.children > kMaxControls) {
        Refuse("more than " + std::to_string(kMaxControls) + " controls in one message");
        return;
      }
      break;
    case Kind::kOther:
      break;
  }
  if (kind != Kind::kOther && (tag_ & kConstructed) != 0) {
    stack_.push_back({kind, end});
    content_ = 0;
    stage_ = Stage::kTag;
  } else if (content_ == 0) {
    keep_ = Keep::kNothing;
    stage_ = Stage::kTag;
  }
}

void MessageWalk::SkipMessage() {
  if (stack_.empty()) {
    stopped_ = true;
    return;
  }
  const std::uint64_t end = stack_.front().end;
  stack_.clear();
  content_ = end > pos_ ? end - pos_ : 0;
  keep_ = Keep::kNothing;
  stage_ = content_ > 0 ? Stage::kContent : Stage::kTag;
}

void MessageWalk::Refuse(std::string why) {
  refusal_ = std::move(why);
  refused_ = true;
}

void MessageWalk::RefuseDiagnostic() {
  if (answers_ && code_known_ && code_ != 0) {
    cut_ = CutResult{static_cast<int>(code_), CapDiagnostic(diagnostic_, diagnostic_length_)};
  }
  diagnostic_.clear();
  Refuse("a diagnostic message over 64 KiB (" + std::to_string(diagnostic_length_) + " bytes)");
}

}  // namespace tarvik::ldap
