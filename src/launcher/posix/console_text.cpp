#include "console_text.h"

#include "utf16.h"

std::string ToConsoleText(const WCHAR* text) {
  // Off Windows the terminal speaks UTF-8; replacement never refuses.
  return *Utf16ToUtf8(text, LoneSurrogate::kReplace);
}
