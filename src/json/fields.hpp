// A record declares its JSON keys once, next to its fields:
//
//   struct MtaBlock {
//     std::int64_t number_mta_server = 0;
//     std::string name_mta_server;
//     static constexpr auto fields = std::tuple{
//         json::Field{"number_mta_server", &MtaBlock::number_mta_server},
//         json::Field{"name_mta_server", &MtaBlock::name_mta_server}};
//   };
//
// The writer walks `fields` in order and the reader looks member names up in
// the same list, so no key is ever spelled twice. A field's kind follows from
// its C++ type: int64_t, bool, std::string, or a nested record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace tarvik::json {

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
};
// Spelled out for tools whose C++20 support lacks aggregate deduction.
template <class R, class M>
Field(std::string_view, M R::*) -> Field<R, M>;

template <class T>
concept Record = requires {
  T::fields;
};

template <class T>
concept Scalar =
    std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool> || std::is_same_v<T, std::string>;

// Calls f(field) for each field descriptor of R, in declaration order.
template <Record R, class F>
constexpr void ForEachField(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, R::fields);
}

}  // namespace tarvik::json
