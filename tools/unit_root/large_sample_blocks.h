#pragma once
// The fixed large-sample coefficient blocks of the six Dickey-Fuller
// response surfaces (the blocks the module carries as given), keyed like the
// fitted ones: surface, regime "Large", piece. The simulator refits these
// regimes from its own quantiles to show that its fitting reproduces them.
#include <string>
#include <vector>

namespace unitroot {

struct CoefficientBlock {
  std::string surface;
  std::string regime;
  std::string piece;
  int n = 0;  // the sample size of a per-n row; 0 for a block shared by the regime
  std::vector<double> coefficients;
};

const std::vector<CoefficientBlock>& LargeSampleBlocks();

// The block of that key in the list, or null.
const CoefficientBlock* FindBlock(const std::vector<CoefficientBlock>& blocks, const std::string& surface,
                                  const std::string& regime, const std::string& piece, int n);

}  // namespace unitroot
