#include "console_text.h"

std::string ToConsoleText(const WCHAR* text) {
  // A console shows its output code page; anything else, a file or a pipe,
  // is read as the ANSI code page.
  DWORD mode = 0;
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const UINT code_page = GetConsoleMode(output, &mode) != FALSE ? GetConsoleOutputCP() : GetACP();

  // UTF-8 and UTF-7 take no default character, lacking none: UTF-8 shows a
  // lone surrogate as U+FFFD itself.
  const char* replacement = code_page == CP_UTF8 || code_page == CP_UTF7 ? nullptr : "?";
  const int size = WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, replacement, nullptr);
  if (size <= 1) {
    return std::string();
  }
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text, -1, narrow.data(), size, replacement, nullptr);
  narrow.resize(static_cast<std::size_t>(size - 1));  // the terminating null
  return narrow;
}
