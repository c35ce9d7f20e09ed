#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class LoneSurrogate {
  kReject,   // the text is refused: nothing may run under an altered name
  kReplace,  // shown as U+FFFD, for text that is only displayed
};

// UTF-16 to UTF-8. Empty only when a lone surrogate is met under kReject.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text, LoneSurrogate policy);
