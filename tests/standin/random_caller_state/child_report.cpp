/*
 * Splits a child's report into raw list text by line label, which Numbers then parses on demand.
 */
#include "child_report.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace random_caller_state {

ChildReport ReadReport(const std::filesystem::path& file) {
  ChildReport report;
  // A file that cannot be opened yields no lines, so runs stays 0.
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    for (const auto& [label, list] :
         {std::pair{"fds:", &report.fds}, std::pair{"blocked:", &report.blocked},
          std::pair{"ignored:", &report.ignored}}) {
      if (line.rfind(label, 0) == 0) {
        *list = line.substr(std::strlen(label));
      }
    }
    report.runs += line == "ran" ? 1 : 0;
  }
  return report;
}

std::set<int> Numbers(const std::string& list) {
  std::set<int> numbers;
  std::istringstream in(list);
  // Stops at the first token that is no number: "3 5 x 7" gives 3 and 5.
  for (int number = 0; in >> number;) {
    numbers.insert(number);
  }
  return numbers;
}

}  // namespace random_caller_state
