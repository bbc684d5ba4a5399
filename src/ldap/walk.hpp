// Counts what each incoming LDAP message holds while its bytes pass the
// read layer (wire.hpp), before libldap has any of it: the messages that
// answer no request, and in each message the values per attribute, the
// attributes per entry and the controls. What one message may make libldap
// and the client allocate grows with these counts, not only with its bytes
// (an entry of 8 million empty values is 16 MB on the wire and over 250 MB
// decoded), so each is capped, and a message past a cap is refused before
// it is decoded.
//
// The walk reads the BER framing of RFC 4511 as the bytes come, in any
// pieces: LDAPMessage ::= SEQUENCE { messageID, protocolOp, controls [0]
// OPTIONAL }, and in a SearchResultEntry its attributes and their sets of
// values. It keeps no content but a message number and the first bytes of
// an attribute's name. What it cannot read is left to libldap to refuse: an
// element that overruns its message is passed over to the message's end,
// and framing that is not a message ends the walk.
//
// Private to src/ldap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::ldap {

// How many messages that answer no request (message number 0, a notice of
// disconnection say, or the number of no request awaited) one connection
// takes before the next one is refused. A server sends at most one notice
// before it closes the connection (RFC 4511).
inline constexpr int kMaxUnsolicited = 16;
// Values of one attribute in one entry. The probe asks for attributes that
// hold one value (an account's status, a server's name) or a few dozen
// (a server's enabled services).
inline constexpr int kMaxValues = 1024;
// Attributes of one entry. The probe asks for at most a handful; a
// directory sends no attribute that was not asked for.
inline constexpr int kMaxAttributes = 256;
// Controls on one message. A search result done carries at most the no-op
// search control.
inline constexpr int kMaxControls = 64;
// Bytes of a result's matched DN or diagnostic message. libldap holds a
// result whole and copies both texts twice as it parses it, so a longer one
// is refused as it arrives; a shorter one is cut to kMaxDiagnostic once
// parsed (diagnostic.hpp).
inline constexpr std::uint64_t kMaxResultText = std::uint64_t{64} << 10;

// A result refused for its long diagnostic message that answers the request
// awaited with a code other than 0: the failure it reports, as if it had
// been read whole.
struct CutResult {
  int code = 0;
  std::string diagnostic;  // cut and marked (CapDiagnostic)
};

class MessageWalk {
 public:
  // The number of the request whose answer is awaited; every message under
  // another number answers no request.
  void Await(int msgid) { awaited_ = msgid; }

  // Walks the next n bytes of the stream. Returns how many of them come
  // before the message that passes a cap; n when none does. Once one has,
  // Refusal says which cap ("more than 1024 values of cn in one entry").
  std::size_t Feed(const unsigned char* bytes, std::size_t n);

  const std::string& Refusal() const { return refusal_; }
  // Set when the refused message is such a result.
  const std::optional<CutResult>& Cut() const { return cut_; }

 private:
  // What an element is, from where it stands.
  enum class Kind {
    kMessage,
    kEntry,
    kAttributes,
    kAttribute,
    kValues,
    kControls,
    kResult,
    kOther
  };
  struct Frame {
    Kind kind;
    std::uint64_t end;  // the stream offset just past it
    int children = 0;
  };
  enum class Stage { kTag, kTagMore, kLength, kLengthMore, kContent };

  // An element's header is whole: tag_, length_ and the stream offset pos_
  // after it. Decides what the element is, and counts it.
  void Begin();
  // Counts one more of what frame holds; false past its cap.
  bool Count(Frame& frame, int cap, const std::string& what);
  // Passes over the rest of the current message.
  void SkipMessage();
  void Refuse(std::string why);
  // A result's diagnostic message over kMaxResultText, its first bytes kept.
  void RefuseDiagnostic();

  int awaited_ = -1;
  int unsolicited_ = 0;
  bool stopped_ = false;  // framing that is not a message: nothing more is read
  std::string refusal_;
  bool refused_ = false;  // refusal_ is set
  std::optional<CutResult> cut_;

  std::uint64_t pos_ = 0;  // bytes of the stream walked
  std::uint64_t message_start_ = 0;
  Stage stage_ = Stage::kTag;
  unsigned tag_ = 0;
  int tag_bytes_ = 0;
  std::uint64_t length_ = 0;
  int length_bytes_ = 0;       // still to read, in the long form
  std::uint64_t content_ = 0;  // content bytes still to pass over

  // What is kept of content being passed over: the message number, an
  // attribute's name, a result's code, the first bytes of a diagnostic
  // message too long to pass.
  enum class Keep { kNothing, kMessageId, kName, kCode, kDiagnostic };
  Keep keep_ = Keep::kNothing;
  std::int64_t msgid_ = 0;
  bool msgid_known_ = false;
  std::string name_;  // the first bytes of the current attribute's name
  std::uint64_t name_length_ = 0;
  bool answers_ = false;  // the current message answers the request awaited
  std::int64_t code_ = 0;
  bool code_known_ = false;
  std::string diagnostic_;
  std::uint64_t diagnostic_length_ = 0;

  std::vector<Frame> stack_;
};

}  // namespace tarvik::ldap
