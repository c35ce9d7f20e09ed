#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "launcher.h"

using WideString = std::basic_string<WCHAR>;

// Tests spell wide text as UTF-16 literals; WCHAR is a 16-bit unit everywhere.
inline WideString Wide(std::u16string_view text) { return WideString(text.begin(), text.end()); }

// A writable argument vector, laid out as an entry routine receives it.
class WideArgs {
 public:
  explicit WideArgs(const std::vector<std::u16string>& args) {
    for (const std::u16string& arg : args) {
      storage_.push_back(Wide(arg));
    }
    for (WideString& arg : storage_) {
      pointers_.push_back(arg.data());
    }
    pointers_.push_back(nullptr);
  }
  WideArgs(const WideArgs&) = delete;
  WideArgs& operator=(const WideArgs&) = delete;

  int count() const { return static_cast<int>(storage_.size()); }
  WCHAR** data() { return pointers_.data(); }

 private:
  std::vector<WideString> storage_;
  std::vector<WCHAR*> pointers_;
};
