/*
 * Saves quantile records as text, loads them back and picks out one statistic's rows. The writer's
 * field order and the reader's extraction order must stay in step, because columns are identified
 * by position alone. The heading starts with '#', which is how the reader knows to skip it.
 */
#include "tools/unit_root/quantile_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/unit_root/quantile_grid.h"

namespace unitroot {

void WriteQuantileFile(const std::string& path, const std::vector<QuantileRecord>& records) {
  std::ofstream out(path);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << "# family\tstatistic\tn\treplications\t" << kGridPoints << " quantiles at normal scores "
      << kGridFirstScore << " step " << kGridScoreStep << "\tthen their Monte Carlo standard errors\n";
  char number[32];
  for (const QuantileRecord& r : records) {
    out << r.family << '\t' << r.statistic << '\t' << r.sample_size << '\t' << r.replications;
    for (double q : r.quantiles) {
      // Eight significant digits for quantiles and three for errors, so values read back are
      // rounded, not bit-identical.
      std::snprintf(number, sizeof number, "%.8g", q);
      out << '\t' << number;
    }
    for (double se : r.standard_errors) {
      std::snprintf(number, sizeof number, "%.3g", se);
      out << '\t' << number;
    }
    out << '\n';
  }
}

std::vector<QuantileRecord> ReadQuantileFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<QuantileRecord> records;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    QuantileRecord r;
    // Extraction splits on any whitespace, so a family or statistic name must be nonempty and
    // contain no spaces.
    fields >> r.family >> r.statistic >> r.sample_size >> r.replications;
    r.quantiles.resize(kGridPoints);
    r.standard_errors.resize(kGridPoints);
    for (double& q : r.quantiles) fields >> q;
    for (double& se : r.standard_errors) fields >> se;
    // A failed extraction makes the later ones fail too, so one check covers the whole line. Too
    // few numbers are caught; extra ones after the last standard error are ignored.
    if (!fields) throw std::runtime_error("malformed line in " + path + ": " + line.substr(0, 40));
    records.push_back(std::move(r));
  }
  return records;
}

// Returns copies, and an empty vector when nothing matches.
std::vector<QuantileRecord> Select(const std::vector<QuantileRecord>& records, const std::string& family,
                                   const std::string& statistic) {
  std::vector<QuantileRecord> out;
  for (const QuantileRecord& r : records) {
    if (r.family == family && r.statistic == statistic) out.push_back(r);
  }
  std::sort(out.begin(), out.end(),
            [](const QuantileRecord& a, const QuantileRecord& b) { return a.sample_size < b.sample_size; });
  return out;
}

}  // namespace unitroot
