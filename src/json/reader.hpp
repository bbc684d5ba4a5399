// Applies one JSON document to a record, member by member, driven by the same
// `fields` tuples as the writer:
//
//   Result<void> decoded = json::Decode(answer, envelope);
//
// The input is validated as a whole first (exactly one value, only blanks,
// tabs, CR and LF around it); a document that fails leaves the record exactly
// as it was. A valid document is then applied in document order: member names
// match a key exactly or, failing that, under Unicode simple case folding;
// unknown members are skipped; null changes nothing; a value of the wrong kind
// for its field is skipped and noted, and the rest is still applied; nothing
// is ever cleared, so several documents decoded in turn merge member by member
// at every depth. A failure tells the first problem met.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "json/fields.hpp"

namespace tarvik::json {

namespace reader {

// What a field holds, as far as JSON is concerned.
enum class Kind { kInt, kBool, kText, kRecord };

struct Table;

// One field of a record, type-erased: the decoder sees only keys, kinds and
// addresses, so its code exists once for every record type.
struct Slot {
  std::string_view key;
  Kind kind;
  void* (*locate)(void* record);  // the field's address inside `record`
  const Table* nested;            // the field's own table, for kRecord only
};

struct Table {
  const Slot* slots;
  std::size_t size;
};

template <class F>
struct FieldMember;
template <class R, class M>
struct FieldMember<Field<R, M>> {
  using type = M;
};

template <Record R, std::size_t I>
using MemberAt = typename FieldMember<std::remove_cvref_t<decltype(std::get<I>(R::fields))>>::type;

template <class M>
constexpr Kind KindOf() {
  if constexpr (std::is_same_v<M, std::int64_t>) {
    return Kind::kInt;
  } else if constexpr (std::is_same_v<M, bool>) {
    return Kind::kBool;
  } else if constexpr (std::is_same_v<M, std::string>) {
    return Kind::kText;
  } else {
    static_assert(Record<M>, "a field is an int64_t, a bool, a std::string or a record");
    return Kind::kRecord;
  }
}

template <Record R, std::size_t I>
void* Locate(void* record) {
  return &(static_cast<R*>(record)->*std::get<I>(R::fields).member);
}

template <class M>
struct NestedTable {
  static constexpr const Table* value = nullptr;
};

template <Record R, std::size_t... I>
constexpr std::array<Slot, sizeof...(I)> MakeSlots(std::index_sequence<I...> /*unused*/) {
  return {Slot{std::get<I>(R::fields).key, KindOf<MemberAt<R, I>>(), &Locate<R, I>,
               NestedTable<MemberAt<R, I>>::value}...};
}

template <Record R>
inline constexpr auto kSlots = MakeSlots<R>(
    std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(R::fields)>>>{});

template <Record R>
inline constexpr Table kTable{kSlots<R>.data(), kSlots<R>.size()};

template <Record M>
struct NestedTable<M> {
  static constexpr const Table* value = &kTable<M>;
};

// Validates input as a whole, then applies it to the record at `record`,
// which `table` describes.
Result<void> DecodeInto(std::string_view input, void* record, const Table& table);

// True when name equals key under Unicode simple case folding. Keys are
// ASCII; besides ASCII letters only U+017F (long s) and U+212A (Kelvin sign)
// fold onto an ASCII letter.
bool EqualFold(std::string_view name, std::string_view key);

}  // namespace reader

template <Record R>
Result<void> Decode(std::string_view input, R& record) {
  return reader::DecodeInto(input, &record, reader::kTable<R>);
}

}  // namespace tarvik::json
