#pragma once
// The names of the series tests: the kind a request runs and, for the kinds
// that hold more than one test, which of them. The numbers are the codes the
// callers, the saved requests and the messages have always used; each is
// pinned below so that a renumbering cannot pass unnoticed.
#include <cstdint>

namespace kestrel {

enum class SeriesTestKind : std::int32_t {
  kNone = 0,
  kChow = 1,                    // Chow and predictive Chow tests (ChowVariant)
  kReset = 2,                   // RESET: powers of the fitted values
  kGodfrey = 3,                 // Godfrey's LM test (GodfreyVariant)
  kPhillipsPerron = 4,          // Phillips-Perron and Phillips-Ouliaris tests (PhillipsVariant)
  kJarqueBera = 5,              // normality of the residuals
  kRecursiveResiduals = 6,      // recursive residuals and CUSUM
  kCusumOfSquares = 7,          // CUSUMSQ
  kBlusResiduals = 8,           // BLUS residuals
  kNoTest = 9,                  // nothing to run
  kKpss = 10,                   // KPSS stationarity test
  kArchQLm = 11,                // ARCH portmanteau Q and Lagrange multiplier
  kLeeKing = 12,                // Lee-King ARCH test
  kWongLi = 13,                 // Wong-Li ARCH test
  kBds = 14,                    // BDS independence test
  kRankVonNeumann = 15,         // rank version of von Neumann's ratio
  kRuns = 16,                   // runs test
  kTurningPoints = 17,          // turning-point test
  kAugmentedDickeyFuller = 18,  // augmented Dickey-Fuller and Engle-Granger tests (DickeyFullerVariant)
  kErs = 19,                    // ERS and Ng-Perron tests (ErsVariant)
  kExactDurbinWatson = 20,      // exact p-values by Imhof's integral over explicit eigenvalues
};

inline constexpr std::int32_t kLastSeriesTestKind = 20;

static_assert(static_cast<std::int32_t>(SeriesTestKind::kChow) == 1);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kReset) == 2);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kGodfrey) == 3);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kPhillipsPerron) == 4);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kJarqueBera) == 5);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kRecursiveResiduals) == 6);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kCusumOfSquares) == 7);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kBlusResiduals) == 8);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kNoTest) == 9);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kKpss) == 10);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kArchQLm) == 11);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kLeeKing) == 12);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kWongLi) == 13);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kBds) == 14);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kRankVonNeumann) == 15);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kRuns) == 16);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kTurningPoints) == 17);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kAugmentedDickeyFuller) == 18);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kErs) == 19);
static_assert(static_cast<std::int32_t>(SeriesTestKind::kExactDurbinWatson) == kLastSeriesTestKind);

// Which test of a kind that holds two (the request's `variant`).
enum class ChowVariant : std::int32_t { kChow = 1, kPredictiveChow = 2 };
enum class GodfreyVariant : std::int32_t {
  kAfterLeastSquares = 1,       // on the least-squares residuals
  kAfterAutoregressiveFit = 2,  // with the autoregressive terms of the model
};
enum class PhillipsVariant : std::int32_t { kPhillipsPerron = 1, kPhillipsOuliaris = 2 };
enum class DickeyFullerVariant : std::int32_t { kAugmentedDickeyFuller = 1, kEngleGranger = 2 };
// Kind 19 chooses its pair of tests by a switch of its own.
enum class ErsVariant : std::int32_t { kErs = 0, kNgPerron = 1 };

// The code of a named test, for the request's `variant`.
template <typename Variant>
constexpr std::int32_t VariantCode(Variant which) {
  return static_cast<std::int32_t>(which);
}

static_assert(static_cast<std::int32_t>(ChowVariant::kPredictiveChow) == 2);
static_assert(static_cast<std::int32_t>(GodfreyVariant::kAfterAutoregressiveFit) == 2);
static_assert(static_cast<std::int32_t>(PhillipsVariant::kPhillipsOuliaris) == 2);
static_assert(static_cast<std::int32_t>(DickeyFullerVariant::kEngleGranger) == 2);
static_assert(static_cast<std::int32_t>(ErsVariant::kNgPerron) == 1);

// The tests of a series' independence (kinds 11 to 17): they read the series
// the caller computed, not the model's rows, and write the same result slots.
constexpr bool IsIndependenceKind(SeriesTestKind kind) {
  switch (kind) {
    case SeriesTestKind::kArchQLm:
    case SeriesTestKind::kLeeKing:
    case SeriesTestKind::kWongLi:
    case SeriesTestKind::kBds:
    case SeriesTestKind::kRankVonNeumann:
    case SeriesTestKind::kRuns:
    case SeriesTestKind::kTurningPoints:
      return true;
    default:
      return false;
  }
}

}  // namespace kestrel
