// A value or the reason there is none. Libraries hand their failures back in
// one of these and only a driver decides to stop, so that every place a run
// may end can be read in that run's own driver (tarvik.cpp, companion/textfile.cpp).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarvik {

// Why something failed, in the words shown to the administrator, and what
// kind of failure it is where a caller must tell causes apart.
struct Failure {
  enum class Kind {
    kOther,
    // A bound that the probe sets (time, size) cut the work short.
    kBound,
    // A stop signal (SIGTERM, SIGINT, SIGHUP) arrived; signal is its number.
    // The run is to end as that signal would end it.
    kStopped,
    // The directory server answered with an LDAP result code other than
    // success, or the client gave one of its own for what it met (81, 85,
    // 200...); code is that result code.
    kLdap,
    // The server's name does not resolve; code is the LDAP result code the
    // text names (200).
    kUnresolved,
    // The server's name resolved but no connection could be made to it
    // (refused, unreachable, no answer); code as for kUnresolved.
    kUnreachable,
    // A system call failed; code is its errno.
    kSystem,
  };

  std::string text;
  Kind kind = Kind::kOther;
  int signal = 0;
  int code = 0;
};

// Asking a failure for its value is a fault of the caller. It ends the
// process with the fatal line naming the failure, instead of an exception
// that nothing would catch.
[[noreturn]] void ValueOfFailure(const Failure& failure);

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit both ways, so that a function returns a value or Failure{...}
  // as it is.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  [[nodiscard]] bool Ok() const { return state_.index() == 0; }
  // Only when Ok().
  [[nodiscard]] T& Value() & { return *Get(); }
  [[nodiscard]] const T& Value() const& { return *Get(); }
  [[nodiscard]] T&& Value() && { return std::move(*Get()); }
  // The failure; when Ok(), one with empty text. On an rvalue it is moved
  // out, to be passed on: return std::move(r).Fault();
  [[nodiscard]] const Failure& Fault() const& {
    static const Failure kNone;
    const Failure* f = std::get_if<1>(&state_);
    return f != nullptr ? *f : kNone;
  }
  [[nodiscard]] Failure Fault() && {
    Failure* f = std::get_if<1>(&state_);
    return f != nullptr ? std::move(*f) : Failure{};
  }

 private:
  T* Get() {
    if (T* v = std::get_if<0>(&state_)) return v;
    ValueOfFailure(*std::get_if<1>(&state_));
  }
  const T* Get() const {
    if (const T* v = std::get_if<0>(&state_)) return v;
    ValueOfFailure(*std::get_if<1>(&state_));
  }

  std::variant<T, Failure> state_;
};

// Success that carries nothing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT

  [[nodiscard]] bool Ok() const { return ok_; }
  [[nodiscard]] const Failure& Fault() const& { return failure_; }
  [[nodiscard]] Failure Fault() && { return std::move(failure_); }

 private:
  Failure failure_;
  bool ok_ = true;
};

}  // namespace tarvik

// Passing a failure on, as abseil's RETURN_IF_ERROR and ASSIGN_OR_RETURN do:
// the one short form for "if this failed, the caller's result is the same
// failure". Macros because only a macro can return from its caller.
//
//   TARVIK_RETURN_IF_ERROR(conn.Bind(dn, password));
//   TARVIK_ASSIGN_OR_RETURN(const int fd, Dial(host, port));
#define TARVIK_RETURN_IF_ERROR(expr)                          \
  do {                                                        \
    if (auto tarvik_result_ = (expr); !tarvik_result_.Ok()) { \
      return std::move(tarvik_result_).Fault();               \
    }                                                         \
  } while (false)

#define TARVIK_RESULT_CONCAT_INNER_(a, b) a##b
#define TARVIK_RESULT_CONCAT_(a, b) TARVIK_RESULT_CONCAT_INNER_(a, b)
#define TARVIK_ASSIGN_OR_RETURN(lhs, expr) \
  TARVIK_ASSIGN_OR_RETURN_IMPL_(TARVIK_RESULT_CONCAT_(tarvik_result_, __LINE__), lhs, expr)
// lhs is a declaration and result a name: neither can stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TARVIK_ASSIGN_OR_RETURN_IMPL_(result, lhs, expr) \
  auto result = (expr);                                  \
  if (!result.Ok()) return std::move(result).Fault();    \
  lhs = std::move(result).Value()
// NOLINTEND(bugprone-macro-parentheses)
