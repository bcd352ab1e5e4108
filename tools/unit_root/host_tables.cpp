#include "tools/unit_root/host_tables.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tools/unit_root/null_families.h"
#include "tools/unit_root/quantile_file.h"
#include "tools/unit_root/quantile_grid.h"

namespace unitroot {

namespace {

struct TableSpec {
  std::string name;       // C++ name of the table
  std::string statistic;  // statistic in the quantile file
  int smallest_size = 0;  // rows below this sample size are left out
  std::string comment;
};

void WriteNumbers(std::ofstream& out, const std::vector<double>& values, const char* format) {
  char number[40];
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::snprintf(number, sizeof number, format, values[i]);
    out << (i % 6 == 0 ? "\n    " : " ") << number << ',';
  }
}

void WriteHeader(const std::string& path, const std::string& space, const std::string& purpose,
                 const std::vector<QuantileRecord>& records, const std::string& family,
                 const std::vector<TableSpec>& tables) {
  std::ofstream out(path);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << "#pragma once\n"
      << "// " << purpose << "\n"
      << "// Simulated null quantiles (at the grid of null_distribution_table.h) with\n"
      << "// their Monte Carlo standard errors, one row per sample size. Generated\n"
      << "// data (tools/unit_root/README.md). Do not edit; remade by\n"
      << "//   build/kestrel_unit_root_sim simulate --threads 3 tools/unit_root/data/null_quantiles.tsv\n"
      << "//   build/kestrel_unit_root_sim host-tables tools/unit_root/data/null_quantiles.tsv "
         "host/extensions\n"
      << "// clang-format off\n"
      << "#include \"host/extensions/null_tables/null_distribution_table.h\"\n\n"
      << "namespace nuvhost::" << space << " {\n";
  for (const TableSpec& table : tables) {
    std::vector<QuantileRecord> rows = Select(records, family, table.statistic);
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const QuantileRecord& r) { return r.sample_size < table.smallest_size; }),
               rows.end());
    if (rows.empty())
      throw std::runtime_error("no simulated quantiles for " + family + " " + table.statistic);
    std::vector<double> quantiles, errors;
    long long smallest_replications = rows.front().replications;
    out << "\n// " << table.comment << "\n";
    out << "inline constexpr int k" << table.name << "Sizes[] = {";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      out << (i == 0 ? "" : ", ") << rows[i].sample_size;
      quantiles.insert(quantiles.end(), rows[i].quantiles.begin(), rows[i].quantiles.end());
      errors.insert(errors.end(), rows[i].standard_errors.begin(), rows[i].standard_errors.end());
      smallest_replications = std::min<long long>(smallest_replications, rows[i].replications);
    }
    out << "};\n";
    out << "// At least " << smallest_replications << " replications per sample size.\n";
    out << "inline constexpr double k" << table.name << "Quantiles[] = {";
    WriteNumbers(out, quantiles, "%.8g");
    out << "\n};\n";
    out << "inline constexpr double k" << table.name << "StandardErrors[] = {";
    WriteNumbers(out, errors, "%.3g");
    out << "\n};\n";
    out << "inline constexpr nulltables::NullDistributionTable k" << table.name << "{k" << table.name
        << "Sizes, k" << table.name << "Quantiles, k" << table.name << "StandardErrors};\n";
  }
  out << "\n}  // namespace nuvhost::" << space << "\n// clang-format on\n";
}

}  // namespace

int WriteHostTablesCommand(const std::string& quantile_path, const std::string& extensions_dir) {
  const std::vector<QuantileRecord> records = ReadQuantileFile(quantile_path);
  WriteHeader(extensions_dir + "/iers/ers_null_tables.h", "iers",
              "Null distributions of the ERS statistics by case (c = -7 mean, -13.5 trend) and T.", records,
              "gls",
              {{"DfGlsMean", "dfgls.mean", 0, "DF-GLS t, single mean"},
               {"DfGlsTrend", "dfgls.trend", 0, "DF-GLS t, trend"},
               {"PointOptimalMean", "pt_ers.mean", 0, "P_T with the intercept-ADF variance, single mean"},
               {"PointOptimalTrend", "pt_ers.trend", 0, "P_T with the intercept-ADF variance, trend"}});
  constexpr int kNgPerronSmallestSize = 50;  // the module passes N = max(T, 50)
  std::vector<TableSpec> ng_perron;
  for (const auto& [name, statistic] :
       std::vector<std::pair<std::string, std::string>>{{"Mza", "mza"},
                                                        {"Msb", "msb"},
                                                        {"Mzt", "mzt"},
                                                        {"DfGls", "dfgls"},
                                                        {"PointOptimal", "pt_ng_perron"},
                                                        {"Mpt", "mpt"}}) {
    ng_perron.push_back(
        {name + "Mean", statistic + ".mean", kNgPerronSmallestSize, statistic + ", single mean"});
    ng_perron.push_back({name + "Trend", statistic + ".trend", kNgPerronSmallestSize, statistic + ", trend"});
  }
  WriteHeader(extensions_dir + "/qzdist/ng_perron_null_tables.h", "qzdist",
              "Null distributions of the Ng-Perron statistics by case and N = max(T, 50).", records, "gls",
              ng_perron);
  std::vector<TableSpec> kpss;
  for (const char* c : {"zero_mean", "level", "trend"}) {
    for (int k = 0; k <= kLargestKpssRegressors; ++k) {
      const std::string statistic = std::string("eta.") + c + ".k" + std::to_string(k);
      std::string name = std::string(c) == "zero_mean" ? "ZeroMean"
                                                       : (std::string(c) == "level" ? "Level" : "Trend");
      kpss.push_back({"Eta" + name + "K" + std::to_string(k), statistic, 0,
                      std::string("eta, ") + c + ", " + std::to_string(k) + " stochastic regressors"});
    }
  }
  WriteHeader(extensions_dir + "/ikpss/kpss_null_tables.h", "ikpss",
              "Null distributions of the KPSS eta by case, stochastic regressor count k and n.", records,
              "kpss", kpss);
  return 0;
}

}  // namespace unitroot
