// Decoding accepts exactly the well-formed UTF-16, and never yields bytes
// that are not UTF-8. The C library's own UTF-8 decoder is the judge.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cuchar>
#include <optional>
#include <string>

#include "utf16.h"

namespace {

std::optional<std::u16string> DecodeUtf8(const std::string& bytes) {
  std::u16string units;
  std::mbstate_t state{};
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end || std::mbsinit(&state) == 0) {
    char16_t unit = 0;
    const std::size_t used = std::mbrtoc16(&unit, at, static_cast<std::size_t>(end - at), &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      return std::nullopt;
    }
    units += unit;
    if (used != static_cast<std::size_t>(-3)) {
      at += used == 0 ? 1 : used;
    }
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  return std::setlocale(LC_ALL, "C.UTF-8") != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t at = 0; at + 1 < size; at += 2) {
    text += static_cast<char16_t>(data[at] | (data[at + 1] << 8));
  }

  const std::optional<std::string> shown = Utf16ToUtf8(text, LoneSurrogate::kReplace);
  const std::optional<std::u16string> back = shown ? DecodeUtf8(*shown) : std::nullopt;
  if (!back) {
    __builtin_trap();  // replacement must never fail, nor give anything but UTF-8
  }
  const std::optional<std::string> strict = Utf16ToUtf8(text, LoneSurrogate::kReject);
  if (strict.has_value() != (*back == text) || (strict && *strict != *shown)) {
    __builtin_trap();  // accepted exactly when nothing had to be replaced
  }
  return 0;
}
