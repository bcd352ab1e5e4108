// The streamed Jacobian product from a host utility file in its three
// layouts, against the product with the same Jacobian in memory; and the
// re-orthogonalisation against columns in memory and in a utility file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "module/host/data_sets.h"
#include "optimizer/context/optimizer_context.h"
#include "optimizer/framework/derivative_checks.h"
#include "optimizer/numerics/reorthogonalize.h"
#include "optimizer/numerics/streamed_jacobian.h"
#include "tests/optimizer/context_slots.h"
#include "tests/support/test_host.h"

namespace kestrel::optimizer {
namespace {

using Vec = std::vector<double>;

// Owns the host and the files opened through NewFile. Tests pass the handles on but must not close
// them; TearDown does that while host_ still exists, and also after a failed ASSERT.
class UtilityFileTest : public ::testing::Test {
 protected:
  // Returns a file that already holds the given bytes, or an empty one for {}. There is no seek
  // back after the write, so a reader has to go to the start itself.
  void* NewFile(const std::vector<unsigned char>& bytes) {
    const nuv::UtilityFileOptions options = UtilityFileOptionsRecord();
    void* file = nullptr;
    // EXPECT instead of ASSERT, because ASSERT returns without a value and so can't be used in a
    // function that returns a pointer.
    EXPECT_EQ(HostFileOpen(&file, &options), 0);
    if (!bytes.empty()) {
      EXPECT_EQ(HostFileWrite(file, bytes.data(), static_cast<std::int64_t>(bytes.size())), 0);
    }
    files_.push_back(file);
    return file;
  }
  void TearDown() override {
    for (void* file : files_) HostFileClose(file);
  }

  testing_support::TestHost host_;
  std::vector<void*> files_;
};

// Packs int32 and double values as the file holds them.
class Bytes {
 public:
  // Values follow one another without padding, in the machine's own byte order: a sparse entry of
  // int and double takes 12 bytes, where a struct of the two would usually take 16. Returning the
  // object lets a record be written as one chain.
  Bytes& Int(std::int32_t v) { return Put(&v, sizeof v); }
  Bytes& Double(double v) { return Put(&v, sizeof v); }
  const std::vector<unsigned char>& data() const { return data_; }

 private:
  Bytes& Put(const void* p, std::size_t n) {
    // The old size is the offset of the new value and must be read before resize changes it. An
    // offset stays valid when resize moves the storage; a pointer would not.
    const std::size_t at = data_.size();
    data_.resize(at + n);
    std::memcpy(data_.data() + at, p, n);
    return *this;
  }
  std::vector<unsigned char> data_;
};

// J (m x n, row-major) in each layout.
Bytes SparseByColumns(const Vec& j, int m, int n) {
  // For {1, 2, 3, 4} as 2 x 2 this writes the code, then 0 1.0 1 3.0 -1 for the first column and 0
  // 2.0 1 4.0 -1 for the second.
  Bytes b;
  b.Int(jacobian_layout::kSparseByColumns);
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < m; ++r) {
      const double v = j[static_cast<std::size_t>(r * n + c)];
      if (v != 0.0) b.Int(r).Double(v);
    }
    // Ends the column. Row numbers start at 0, so -1 can't be one, and a column of zeros consists
    // of this mark alone.
    b.Int(-1);
  }
  return b;
}
// The same example becomes the code and 1, 3, 2, 4. Zeros are stored and there are no end marks,
// so the reader depends on m and n from the context.
Bytes DenseByColumns(const Vec& j, int m, int n) {
  Bytes b;
  b.Int(jacobian_layout::kDenseByColumns);
  for (int c = 0; c < n; ++c) {
    for (int r = 0; r < m; ++r) b.Double(j[static_cast<std::size_t>(r * n + c)]);
  }
  return b;
}
// The code is a parameter so that a test can store another number before the same row-wise data.
Bytes DenseByRows(const Vec& j, int m, int n, std::int32_t code = jacobian_layout::kDenseByRows) {
  Bytes b;
  b.Int(code);
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < n; ++c) b.Double(j[static_cast<std::size_t>(r * n + c)]);
  }
  return b;
}

Vec InMemory(const Vec& j, int m, int n, const Vec& v) {
  Vec y(static_cast<std::size_t>(m), 0.0);
  for (int r = 0; r < m; ++r) {
    for (int c = 0; c < n; ++c)
      y[static_cast<std::size_t>(r)] += j[static_cast<std::size_t>(r * n + c)] *
                                        v[static_cast<std::size_t>(c)];
  }
  return y;
}

// The context holds just what the streamed product needs: the two sizes and the file handle, which
// stays the fixture's. The row buffer has n values, one full row of J.
struct Product {
  OptimizerContext ctx;
  Vec row;
  Product(void* file, int m, int n) : row(static_cast<std::size_t>(n)) {
    ctx.paramCount = n;
    ctx.functionCount = m;
    ctx.jacobianFile = file;
  }
  Vec Times(const Vec& v) {
    // The fill value shows up in the result if the product adds to y without clearing it first, or
    // leaves an element unwritten.
    Vec y(static_cast<std::size_t>(ctx.functionCount), -99.0);
    const StreamedProductStatus status = MultiplyStreamedJacobian(
        ctx.Shape(), ctx.Tables(), std::span<const double>(v), std::span<double>(y), std::span<double>(row));
    EXPECT_TRUE(status.ok()) << status.status;
    return y;
  }
};

TEST_F(UtilityFileTest, TheTwoByTwoExampleGivesThreeSevenInEveryLayout) {
  const Vec j = {1, 2, 3, 4};
  // The last of the four files carries the layout code 7 and is expected to be read as dense by
  // rows. The products 1 + 2 and 3 + 4 are exact in doubles, so equality can be tested.
  for (const Bytes& bytes :
       {SparseByColumns(j, 2, 2), DenseByColumns(j, 2, 2), DenseByRows(j, 2, 2), DenseByRows(j, 2, 2, 7)}) {
    Product p(NewFile(bytes.data()), 2, 2);
    EXPECT_EQ(p.Times({1, 1}), (Vec{3, 7}));
  }
}

TEST_F(UtilityFileTest, StreamedProductsEqualTheProductInMemory) {
  const int m = 5, n = 3;
  Vec j(static_cast<std::size_t>(m * n));
  for (int k = 0; k < m * n; ++k) j[static_cast<std::size_t>(k)] = (k % 4 == 1) ? 0.0 : std::sin(1.0 + k);
  // Gives the sparse file a column with nothing but its end mark. v1 has -2 in that place, so a
  // reader that loses count of the columns would pair values with the wrong factor.
  for (int k = 0; k < m; ++k) j[static_cast<std::size_t>(k * n + 1)] = 0.0;  // an all-zero column
  const Vec v1 = {0.5, -2.0, 3.25}, v2 = {-1.0, 0.0, 2.0};
  for (const Bytes& bytes : {SparseByColumns(j, m, n), DenseByColumns(j, m, n), DenseByRows(j, m, n)}) {
    Product p(NewFile(bytes.data()), m, n);
    // Two products from one handle: the second is right just when the call rewinds the file and
    // keeps nothing of the first result.
    const Vec y1 = p.Times(v1), y2 = p.Times(v2);  // the file is read again from its start
    const Vec e1 = InMemory(j, m, n, v1), e2 = InMemory(j, m, n, v2);
    for (int k = 0; k < m; ++k) {
      EXPECT_NEAR(y1[static_cast<std::size_t>(k)], e1[static_cast<std::size_t>(k)], 1e-15);
      EXPECT_NEAR(y2[static_cast<std::size_t>(k)], e2[static_cast<std::size_t>(k)], 1e-15);
    }
  }
}

// Both entries belong to row 0 of the same column: (1 + 2.5) * 2 = 7. Keeping the last one alone
// would give 5.
TEST_F(UtilityFileTest, RepeatedSparseRowsAddUp) {
  Bytes b;
  b.Int(jacobian_layout::kSparseByColumns).Int(0).Double(1.0).Int(0).Double(2.5).Int(-1);
  Product p(NewFile(b.data()), 1, 1);
  EXPECT_EQ(p.Times({2.0}), (Vec{7.0}));
}

// The first file promises four values by its layout and the sizes but holds one, so a read must
// fail. The second has a valid form but names row 5 where the rows are 0 and 1, and gets a status
// of its own.
TEST_F(UtilityFileTest, ShortFilesAndStrayRowsAreFailures) {
  Bytes short_file;
  short_file.Int(jacobian_layout::kDenseByRows).Double(1.0);
  Product p(NewFile(short_file.data()), 2, 2);
  Vec y(2);
  // The temporary Vec lives until the end of the full expression, so the span over it is valid
  // during the call.
  EXPECT_NE(MultiplyStreamedJacobian(p.ctx.Shape(), p.ctx.Tables(), std::span<const double>(Vec{1, 1}),
                                     std::span<double>(y), std::span<double>(p.row))
                .status,
            0);

  Bytes stray;
  stray.Int(jacobian_layout::kSparseByColumns).Int(5).Double(1.0).Int(-1);
  Product q(NewFile(stray.data()), 2, 1);
  EXPECT_EQ(MultiplyStreamedJacobian(q.ctx.Shape(), q.ctx.Tables(), std::span<const double>(Vec{1}),
                                     std::span<double>(y), std::span<double>(q.row))
                .status,
            StreamedProductStatus::kRowOutOfRange);
}

// ---- the least-squares Jacobian check through the Jacobian file ----

// f0 = x0^2 + x1, f1 = x0 x1^2; the Jacobian routine writes J at x to the
// file, dense by rows, with its (1, 0) element scaled by `factor`.
struct LeastSquaresProblem {
  // Static, because the routines go into the slots as plain function pointers and can't carry data
  // of their own. It keeps its value between runs, so the test sets it before each check.
  static inline double factor = 1.0;
  static int Functions(OptimizerContext& c) {
    c.evalError = 0;
    c.functionValues[0] = c.x[0] * c.x[0] + c.x[1];
    c.functionValues[1] = c.x[0] * c.x[1] * c.x[1];
    c.f = 0.5 * (c.functionValues[0] * c.functionValues[0] + c.functionValues[1] * c.functionValues[1]);
    return 0;
  }
  // At the test's point (-1.2, 1) this writes (-2.4, 1) and (1, -2.4). Factor -1 turns the 1 in
  // the second row into -1 and leaves the first row right.
  static int Jacobian(OptimizerContext& c) {
    const std::vector<double> j = {2.0 * c.x[0], 1.0, c.x[1] * c.x[1] * factor, 2.0 * c.x[0] * c.x[1]};
    const std::int32_t layout = jacobian_layout::kDenseByRows;
    // Back to the start, so that a further call replaces the matrix instead of appending one. The
    // length is the same each time, and nothing of the old matrix remains.
    HostFileSeek(c.jacobianFile, 0);
    HostFileWrite(c.jacobianFile, &layout, sizeof layout);
    HostFileWrite(c.jacobianFile, j.data(), static_cast<std::int64_t>(j.size() * sizeof(double)));
    return 0;
  }
};

TEST_F(UtilityFileTest, TheLeastSquaresJacobianCheckReadsTheJacobianFile) {
  for (double factor : {1.0, -1.0}) {
    LeastSquaresProblem::factor = factor;
    OptimizerContext ctx;
    ContextSlots slots{ctx};
    Vec x = {-1.2, 1.0}, saved(2), diff(2), values(2), work(2), shifted(2);
    ctx.paramCount = 2;
    ctx.functionCount = 2;
    ctx.x = x;
    ctx.xSaved = saved;
    ctx.diffVector = diff;
    ctx.functionValues = values;
    ctx.functionWork = work;
    slots.objective = &LeastSquaresProblem::Functions;
    slots.leastSquaresJacobian = &LeastSquaresProblem::Jacobian;
    ctx.jacobianFile = NewFile({});
    // Puts the function values at x into the context before the check starts.
    LeastSquaresProblem::Functions(ctx);
    const DerivativeCheckOutcome out = CheckDerivatives(ctx, ctx.Tables(),
                                                        derivative_check::kLeastSquaresJacobian, shifted);
    EXPECT_EQ(out.code, DerivativeCheckCode::kTested);
    EXPECT_EQ(out.disagreement, factor != 1.0);
    EXPECT_LT(work[0], 0.75);  // scores: the first function's row is right
    // The check leaves one score per function in work, and 0.75 separates right from wrong. With
    // the wrong sign just the second row may pass that limit, which shows that the fault is traced
    // to its function.
    EXPECT_EQ(work[1] >= 0.75, factor != 1.0);
    EXPECT_EQ(x, (Vec{-1.2, 1.0}));
  }
}

// ---- re-orthogonalisation ----

struct Orthogonalization {
  Vec v, coef, work, buffer;
  // The caller sets v to m values first, and v is also the result. coef has at least one element,
  // so that coef[0] can be read even with n = 0, and starts at -5 to show whether it was written.
  ReorthogonalizeOutcome Run(const OrthonormalColumns& q, int m, int n) {
    coef.assign(static_cast<std::size_t>(std::max(n, 1)), -5.0);
    work.assign(static_cast<std::size_t>(m), 0.0);
    buffer.assign(static_cast<std::size_t>(m), 0.0);
    return Reorthogonalize(q, m, n, std::span<double>(v), 1, std::span<double>(coef), 1,
                           std::span<double>(work), std::span<double>(buffer));
  }
};

// Removing 2 * e0 from (2, 0) leaves nothing to normalise. The norm 0 reports that, and v becomes
// the unit vector (0, 1), which is orthogonal to the column. The coefficient 2 still describes the
// original vector.
TEST_F(UtilityFileTest, AVectorInTheSpanIsReplacedByTheLeastRepresentedCoordinate) {
  const Vec e0 = {1.0, 0.0};
  Bytes b;
  // A basis file holds bare column values, with no layout code in front as the Jacobian files
  // have.
  b.Double(1.0).Double(0.0);
  for (const OrthonormalColumns q :
       {OrthonormalColumns{e0.data(), 2, nullptr}, OrthonormalColumns{nullptr, 0, NewFile(b.data())}}) {
    Orthogonalization o;
    o.v = {2.0, 0.0};
    const ReorthogonalizeOutcome out = o.Run(q, 2, 1);
    EXPECT_EQ(out.result, ReorthogonalizeResult::kSuccess);
    EXPECT_EQ(out.norm, 0.0);
    EXPECT_EQ(o.v, (Vec{0.0, 1.0}));
    EXPECT_EQ(o.coef[0], 2.0);
  }
}

TEST_F(UtilityFileTest, OrthogonalisationMatchesInMemoryAndFile) {
  // Columns: (1,1,0,0)/sqrt2 and (0,0,1,1)/sqrt2; v has a small part outside.
  const double s = 1.0 / std::sqrt(2.0);
  const Vec q = {s, s, 0, 0, 0, 0, s, s};
  Bytes b;
  for (double x : q) b.Double(x);
  // The length of v is about 4.5 and its part outside the span about 1.4e-9, so nearly everything
  // cancels and rounding errors weigh heavily in what remains.
  const Vec v0 = {3.0, 3.0 + 2e-9, -1.0, -1.0};
  Orthogonalization mem, file;
  mem.v = v0;
  file.v = v0;
  const ReorthogonalizeOutcome a = mem.Run({q.data(), 4, nullptr}, 4, 2);
  const ReorthogonalizeOutcome c = file.Run({nullptr, 0, NewFile(b.data())}, 4, 2);
  EXPECT_EQ(a.result, ReorthogonalizeResult::kSuccess);
  EXPECT_EQ(c.result, a.result);
  EXPECT_NEAR(a.norm, std::sqrt(2.0) * 1e-9, 1e-14);  // (-1e-9, 1e-9, 0, 0)
  // Memory and file must agree to the last bit: the source of the columns may not change the
  // arithmetic.
  EXPECT_EQ(c.norm, a.norm);
  EXPECT_EQ(file.v, mem.v);
  // A wide tolerance is needed: values near 3 have a spacing of 4.4e-16, which is about 4e-7 of a
  // remainder of 1e-9.
  EXPECT_NEAR(mem.v[0], -s, 1e-6);
  EXPECT_NEAR(mem.v[1], s, 1e-6);
  EXPECT_NEAR(mem.coef[0], (6.0 + 2e-9) * s, 1e-12);
  EXPECT_NEAR(mem.coef[1], -2.0 * s, 1e-12);
}

TEST_F(UtilityFileTest, AShortBasisFileIsAReadFailure) {
  Bytes b;
  b.Double(1.0);  // one of the two columns' four values
  Orthogonalization o;
  o.v = {1.0, 2.0};
  // With m = 2 and n = 1 the column has two values, and the file ends after the first. The host's
  // own status is passed on in readStatus beside the result.
  const ReorthogonalizeOutcome out = o.Run({nullptr, 0, NewFile(b.data())}, 2, 1);
  EXPECT_EQ(out.result, ReorthogonalizeResult::kReadFailed);
  EXPECT_NE(out.readStatus, 0);
}

TEST(Reorthogonalize, EdgeCases) {
  Orthogonalization o;
  o.v = {3.0, 4.0};
  ReorthogonalizeOutcome out = o.Run({}, 2, 0);  // no columns: just normalised
  EXPECT_EQ(out.result, ReorthogonalizeResult::kSuccess);
  EXPECT_EQ(out.norm, 5.0);
  EXPECT_EQ(o.v, (Vec{0.6, 0.8}));
  EXPECT_EQ(o.coef[0], -5.0);  // untouched

  const Vec identity = {1, 0, 0, 1};
  o.v = {3.0, 4.0};
  // Unlike the case with a coordinate to spare, two columns fill the plane and no orthogonal unit
  // vector exists. The result is still success, so a caller has to look at the norm or at v to
  // notice the zero vector.
  out = o.Run({identity.data(), 2, nullptr}, 2, 2);  // m = n: everything is in the span
  EXPECT_EQ(out.result, ReorthogonalizeResult::kSuccess);
  EXPECT_EQ(out.norm, 0.0);
  EXPECT_EQ(o.v, (Vec{0.0, 0.0}));

  o.v = {1.0};
  // Two orthonormal columns can't exist in one dimension, so n > m is refused.
  EXPECT_EQ(o.Run({identity.data(), 1, nullptr}, 1, 2).result, ReorthogonalizeResult::kTooManyColumns);
  // A zero input has its own result and is not treated like a vector in the span, which would be
  // replaced.
  o.v = {0.0, 0.0};
  EXPECT_EQ(o.Run({identity.data(), 2, nullptr}, 2, 1).result, ReorthogonalizeResult::kZeroVector);

  const Vec e0 = {1.0, 0.0, 0.0};
  o.v = {0.0, 2.0, 0.0};  // orthogonal already: one pass, coef 0
  // Nothing is removed, so the norm is the full length 2, and the coefficient becomes 0 in place
  // of the -5 it started with.
  out = o.Run({e0.data(), 3, nullptr}, 3, 1);
  EXPECT_EQ(out.result, ReorthogonalizeResult::kSuccess);
  EXPECT_EQ(out.norm, 2.0);
  EXPECT_EQ(o.v, (Vec{0.0, 1.0, 0.0}));
  EXPECT_EQ(o.coef[0], 0.0);
}

}  // namespace
}  // namespace kestrel::optimizer
