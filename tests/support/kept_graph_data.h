#pragma once
// The graph data set WORK.TMP_PL0 that a step with DEBUG keeps (the
// host writes it as TMP_PL0.csv in the WORK directory), by column name;
// a cell that is not a number reads as NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

inline std::map<std::string, std::vector<double>> KeptGraphData(const std::filesystem::path& work) {
  std::ifstream in(work / "TMP_PL0.csv");
  std::map<std::string, std::vector<double>> columns;
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "WORK.TMP_PL0 was not kept";
    return columns;
  }
  std::vector<std::string> names;
  std::stringstream header(line);
  for (std::string name; std::getline(header, name, ',');) names.push_back(name);
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::string cell;
    for (std::size_t c = 0; c < names.size() && std::getline(row, cell, ','); ++c) {
      char* end = nullptr;
      const double value = std::strtod(cell.c_str(), &end);
      columns[names[c]].push_back(end != cell.c_str() ? value : std::nan(""));
    }
  }
  return columns;
}

}  // namespace testing_support
