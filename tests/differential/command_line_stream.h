#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

// Command lines for the test child, drawn from a seeded generator so that
// every platform sees the same ones: mt19937's sequence is fixed by the
// standard, and only its raw output is used (the distributions are not).
// Each line is  HEAD "REPORT" argv TAIL , where HEAD names the child in one
// of the ways a program name can be written and TAIL mixes blanks, tabs,
// quotes, runs of backslashes, letters and non-ASCII text.
class CommandLineStream {
 public:
  CommandLineStream(std::uint32_t seed, std::u16string_view program, std::u16string_view report)
      : random_(seed), program_(program), report_(report) {}

  std::u16string Next() {
    std::u16string line = Head();
    line.append(u" \"").append(report_).append(u"\" argv");
    const std::uint32_t pieces = Below(12);
    for (std::uint32_t piece = 0; piece < pieces; ++piece) {
      line.append(piece == 0 ? u" " : Pick(kPieces));
    }
    return line;
  }

 private:
  static constexpr std::u16string_view kPieces[] = {
      u" ",  u"  ",   u"\t",     u" \t ",         u"\"",         u"\"\"", u"\"\"\"",
      u"\\", u"\\\\", u"\\\\\\", u"\\\\\\\\\\",   u"a",          u"bc",   u"xyz",
      u"-",  u"'",    u"\u00fc", u"\u65e5\u672c", u"\U0001F600", u"\\\"", u"\\\\\""};
  // What may follow a quoted program name directly. None starts with a
  // quote: Wine's C runtime reads that quote differently from Windows' (see
  // docs/fidelity.md), and the fixed corner lines cover it.
  static constexpr std::u16string_view kSuffixes[] = {u"x",          u"\\",       u"\u00fc",
                                                      u"\U0001F600", u"x\"y z\"", u"q\""};

  std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(random_() % bound); }

  template <std::size_t N>
  std::u16string_view Pick(const std::u16string_view (&choices)[N]) {
    return choices[Below(N)];
  }

  std::u16string Head() {
    const std::u16string quoted = u"\"" + program_ + u"\"";
    switch (Below(16)) {
      case 0:
        return u" " + program_;  // a leading blank
      case 1:
        return u"\t" + program_;
      case 2:
        return u"\"" + program_;  // a quote that no quote closes before the report's
      case 3:
      case 4:
        return quoted;
      case 5:
      case 6:
      case 7:
        return quoted + std::u16string(Pick(kSuffixes));  // quoted, then more text
      default:
        return program_;
    }
  }

  std::mt19937 random_;
  std::u16string program_;
  std::u16string report_;
};
