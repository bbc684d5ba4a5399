// The JSON writer on arbitrary bytes: the whole input as one text, then the
// input spread over every field of a record (texts, integers, booleans, at
// several depths), of a small one and of the two records that the probe
// prints. Whatever the bytes, the document must be one line, follow the
// escaping rules exactly and read back, strictly, to the same members in the
// same order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "daily.hpp"
#include "fuzz/check.hpp"
#include "hourly.hpp"
#include "json/fields.hpp"
#include "json/writer.hpp"

namespace tarvik::fuzz {
namespace {

struct Inner {
  std::string text;
  std::int64_t count = 0;
  bool flag = false;
  static constexpr auto fields =
      std::tuple{json::Field{"text", &Inner::text}, json::Field{"count", &Inner::count},
                 json::Field{"flag", &Inner::flag}};
};

struct Middle {
  Inner first;
  std::string between;
  Inner second;
  static constexpr auto fields =
      std::tuple{json::Field{"first", &Middle::first}, json::Field{"between", &Middle::between},
                 json::Field{"second", &Middle::second}};
};

struct Outer {
  std::string head;
  Middle body;
  std::int64_t number = 0;
  std::string tail;
  static constexpr auto fields =
      std::tuple{json::Field{"head", &Outer::head}, json::Field{"body", &Outer::body},
                 json::Field{"number", &Outer::number}, json::Field{"tail", &Outer::tail}};
};

template <class T>
void Fill(T& v, FuzzedDataProvider& in) {
  if constexpr (std::is_same_v<T, std::string>) {
    v = in.ConsumeRandomLengthString();
  } else if constexpr (std::is_same_v<T, bool>) {
    v = in.ConsumeBool();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    v = in.ConsumeIntegral<std::int64_t>();
  } else {
    json::ForEachField<T>([&](const auto& field) { Fill(v.*field.member, in); });
  }
}

template <json::Record R>
void CheckRecord(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  R record;
  Fill(record, in);
  CheckWritten(record, json::Encode(record));
}

}  // namespace
}  // namespace tarvik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvik;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::string out;
  json::AppendString(out, bytes);
  fuzz::Check(out == fuzz::ModelString(bytes), "AppendString follows its escaping rules", out);
  try {
    const auto parsed = fuzz::Ordered::parse(out);
    fuzz::Check(parsed.is_string() && parsed.get<std::string>() == fuzz::ValidText(bytes),
                "a text reads back as its valid UTF-8, each bad byte as U+FFFD");
  } catch (const nlohmann::json::exception& e) {
    fuzz::Fail("a written text is valid JSON", e.what());
  }

  fuzz::CheckRecord<fuzz::Outer>(data, size);
  fuzz::CheckRecord<DailyRecord>(data, size);
  fuzz::CheckRecord<HourlyRecord>(data, size);
  return 0;
}
