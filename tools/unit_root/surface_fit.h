#pragma once
// Fits the Dickey-Fuller response surfaces to the simulated quantiles: each
// block of each regime and piece by least squares on the normal scores of
// the quantiles (rational forms by Sanathanan-Koerner iteration: the
// linearised problem N - z (D - 1) = z reweighted by 1 / D until stable).
#include <string>
#include <vector>

#include "tools/unit_root/large_sample_blocks.h"
#include "tools/unit_root/quantile_file.h"
#include "tools/unit_root/surface_forms.h"

namespace unitroot {

struct BlockFit {
  CoefficientBlock block;
  double largest_p_error = 0.0;  // against the simulated quantiles it was fitted to
  int points = 0;                // simulated quantiles used
  bool monotone = true;          // z increases with the statistic over the data's range
  double largest_dip = 0.0;      // where it does not: the largest fall in probability
};

// Fits one piece of a regime to the records of its sample sizes (one record
// for a per-n row).
BlockFit FitBlock(const ResponseSurface& surface, const SurfaceRegime& regime, const PieceForm& piece,
                  const std::vector<QuantileRecord>& records, int per_n_size);

// Every block of every surface; `large_only` fits only the large-sample
// regimes (the validation against the fixed blocks).
std::vector<BlockFit> FitSurfaces(const std::vector<QuantileRecord>& records, bool large_only);

// max |Phi(z_a) - Phi(z_b)| over a fine grid of the clamped range of the
// piece and the given sample sizes.
double LargestPValueDifference(const SurfaceRegime& regime, const PieceForm& piece,
                               const std::vector<double>& a, const std::vector<double>& b,
                               const std::vector<int>& sample_sizes);

// The normal score of a surface at statistic x and sample size n, from the
// blocks of `fitted` (small and middle regimes) and `large` (the
// large-sample regimes): the first regime listed for n whose piece holds the
// clamped statistic. False when no block covers (x, n).
bool SurfaceScore(const ResponseSurface& surface, const std::vector<CoefficientBlock>& fitted,
                  const std::vector<CoefficientBlock>& large, double x, int n, double* score);

// Reads the quantile file, fits every block and writes the coefficient header
// (distributions/) and the test data header of all blocks with the
// large-sample refit (tests/tools/), reporting how far each refit block is
// from the fixed one (marked when over 0.002 in p-value). Returns 0.
int FitSurfacesCommand(const std::string& quantile_path, const std::string& surface_header,
                       const std::string& test_header);

}  // namespace unitroot
