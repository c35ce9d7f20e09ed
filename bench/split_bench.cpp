// Throughput of turning a command line of the Windows maximum length into
// arguments: the strict UTF-16 decoding, then the splitting.
#include <benchmark/benchmark.h>

#include <string>

#include "command_line.h"
#include "utf16.h"

namespace {

constexpr std::size_t kLongest = 32767;

// Quoted words with blanks, escaped quotes and backslashes, and plain words.
std::string LongestLine() {
  std::string line = "\"C:\\Program Files\\tool.exe\"";
  for (int word = 0; line.size() < kLongest; ++word) {
    line += word % 2 == 0 ? R"( "some \"quoted\" words\\" )" : R"( plain\path\word)";
  }
  line.resize(kLongest);
  return line;
}

void BM_SplitCommandLine(benchmark::State& state) {
  const std::string line = LongestLine();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SplitCommandLine(line));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_DecodeThenSplit(benchmark::State& state) {
  const std::string narrow = LongestLine();
  const std::u16string line(narrow.begin(), narrow.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(SplitCommandLine(*Utf16ToUtf8(line, LoneSurrogate::kReject)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

}  // namespace

BENCHMARK(BM_SplitCommandLine);
BENCHMARK(BM_DecodeThenSplit);
BENCHMARK_MAIN();
