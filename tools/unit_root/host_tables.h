#pragma once
// The host's null-distribution tables: the simulated quantiles of the ERS,
// Ng-Perron and KPSS statistics written as C++ headers of constant data
// under host/extensions/ ("iers", "ikpss", qzdist).
#include <string>

namespace unitroot {

// Reads the quantile file and writes iers/ers_null_tables.h,
// ikpss/kpss_null_tables.h and qzdist/ng_perron_null_tables.h under
// `extensions_dir` (host/extensions). Returns 0.
int WriteHostTablesCommand(const std::string& quantile_path, const std::string& extensions_dir);

}  // namespace unitroot
