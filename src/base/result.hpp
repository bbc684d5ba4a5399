// A value or the reason there is none. Libraries hand their failures back in
// one of these and only the driver decides to stop, so that every place a run
// may end can be read in tarvik.cpp.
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
  };

  std::string text;
  Kind kind = Kind::kOther;
  int signal = 0;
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
  // "" when Ok().
  [[nodiscard]] const std::string& Error() const { return Fault().text; }
  [[nodiscard]] const Failure& Fault() const {
    static const Failure kNone;
    const Failure* f = std::get_if<1>(&state_);
    return f != nullptr ? *f : kNone;
  }
  // Only when !Ok().
  [[nodiscard]] Failure TakeFailure() && {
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
  [[nodiscard]] const std::string& Error() const { return failure_.text; }
  [[nodiscard]] const Failure& Fault() const { return failure_; }
  [[nodiscard]] Failure TakeFailure() && { return std::move(failure_); }

 private:
  Failure failure_;
  bool ok_ = true;
};

}  // namespace tarvik
