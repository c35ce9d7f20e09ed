// Throughput of turning a command line of the Windows maximum length into
// arguments: the splitting of the UTF-16 line, then the strict conversion
// of each argument to UTF-8, as a start does both.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "utf16.h"

namespace {

constexpr std::size_t kLongest = 32767;

// Quoted words with blanks, escaped quotes and backslashes, and plain words.
std::u16string LongestLine() {
  std::u16string line = u"\"C:\\Program Files\\tool.exe\"";
  for (int word = 0; line.size() < kLongest; ++word) {
    line += word % 2 == 0 ? uR"( "some \"quoted\" words\\" )" : uR"( plain\path\word)";
  }
  line.resize(kLongest);
  return line;
}

void BM_SplitCommandLine(benchmark::State& state) {
  const std::u16string line = LongestLine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SplitCommandLine(line));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_SplitThenConvert(benchmark::State& state) {
  const std::u16string line = LongestLine();
  for (auto _ : state) {
    std::vector<std::string> arguments;
    for (const std::u16string& word : SplitCommandLine(line)) {
      arguments.push_back(*Utf16ToUtf8(word, LoneSurrogate::kReject));
    }
    benchmark::DoNotOptimize(arguments);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

}  // namespace

BENCHMARK(BM_SplitCommandLine);
BENCHMARK(BM_SplitThenConvert);
BENCHMARK_MAIN();
