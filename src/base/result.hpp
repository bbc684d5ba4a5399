// A value or the reason there is none. Libraries hand their failures back in
// one of these and only the driver decides to stop, so that every place a run
// may end can be read in tarvik.cpp.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tarvik {

// Why something failed, in the words shown to the administrator.
struct Failure {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit both ways, so that a function returns a value or Failure{...}
  // as it is.
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  [[nodiscard]] bool Ok() const { return state_.index() == 0; }
  // Only when Ok().
  [[nodiscard]] T& Value() & { return std::get<0>(state_); }
  [[nodiscard]] const T& Value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& Value() && { return std::get<0>(std::move(state_)); }
  // Only when !Ok().
  [[nodiscard]] const std::string& Error() const { return std::get<1>(state_).text; }
  [[nodiscard]] Failure TakeFailure() && { return std::get<1>(std::move(state_)); }

 private:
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
  [[nodiscard]] Failure TakeFailure() && { return std::move(failure_); }

 private:
  Failure failure_;
  bool ok_ = true;
};

}  // namespace tarvik
