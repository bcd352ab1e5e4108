// The techniques allocate nothing while they run: every array they use
// belongs to the context. Counted by replacing the global allocation
// functions of this test program (they count only while a run is watched).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tests/optimizer/classic_harness.h"
#include "tests/optimizer/classic_problems.h"

namespace {
std::atomic<bool> g_watching{false};
std::atomic<int> g_allocations{0};
}  // namespace

// All kept out of line: inlined into a caller, the compiler would flag free()
// on a pointer that came from operator new.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (g_watching.load()) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kestrel::optimizer::test {
namespace {

struct AllocationCase {
  std::string name;
  ClassicProblem problem;
  Technique technique;
  double minIterations = 3.0;   // the run must have iterated to show anything
  bool hessianAtStart = false;  // the quasi-Newton start from the Hessian routine's matrix
};

// Test listings show the case by its name, not by its bytes.
void PrintTo(const AllocationCase& test_case, std::ostream* out) { *out << test_case.name; }

ClassicProblem LiftedHs44() {
  ClassicProblem p = classic::Hs44();
  p.start = p.activeSetStart;
  return p;
}

class TechniqueAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(TechniqueAllocation, NoAllocationDuringTheRun) {
  ProblemRun run(GetParam().problem);
  run.ctx.hessianAtStart = GetParam().hessianAtStart ? 1 : 0;
  g_allocations = 0;
  g_watching = true;
  const int result = run.Run(GetParam().technique);
  g_watching = false;
  EXPECT_GE(run.ctx.iterationCount, GetParam().minIterations) << "result " << result;
  EXPECT_EQ(g_allocations.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Techniques, TechniqueAllocation,
    ::testing::Values(
        AllocationCase{"WoodBfgs", classic::Wood(), Technique::kBfgs},
        AllocationCase{"HS38Dfp", classic::Hs38(), Technique::kDfp},
        AllocationCase{"HS38TrustRegion", classic::Hs38(), Technique::kTrustRegion},
        AllocationCase{"HelicalValleyTrustRegion", classic::HelicalValley(), Technique::kTrustRegion},
        AllocationCase{"HS76Bfgs", classic::Hs76(), Technique::kBfgs},
        // The given Hessian projected onto the linear constraints' null space.
        AllocationCase{"HS76BfgsHessianAtStart", classic::Hs76(), Technique::kBfgs, 3.0, true},
        AllocationCase{"HS36TrustRegion", classic::Hs36(), Technique::kTrustRegion},
        AllocationCase{"HS71Sqp", classic::Hs71(), Technique::kSqp},
        // Releases of bounds and rows on the way to each vertex.
        AllocationCase{"HS44StandardStartBfgs", classic::Hs44(), Technique::kBfgs, 2.0},
        AllocationCase{"HS44LiftedStartDfp", LiftedHs44(), Technique::kDfp, 2.0},
        AllocationCase{"HS44LiftedStartTrustRegion", LiftedHs44(), Technique::kTrustRegion, 2.0},
        AllocationCase{"HS44Sqp", classic::Hs44(), Technique::kSqp},
        AllocationCase{"HS28TrustRegion", classic::Hs28(), Technique::kTrustRegion, 2.0},
        // Goes back to its best point once (sqp_test.cpp).
        AllocationCase{"MaratosWatchdogSqp", classic::Maratos(1.0, 3.0), Technique::kSqp}),
    [](const ::testing::TestParamInfo<AllocationCase>& case_info) { return case_info.param.name; });

}  // namespace
}  // namespace kestrel::optimizer::test
