#pragma once
// Small dense matrices for the covariance extension: the order is the
// parameter count (a few to a few hundred), storage is full and row-major.
// The routines return a status; none of them allocates inside a loop over
// data rows.
#include <cstddef>
#include <span>
#include <vector>

namespace nuvhost::qzehccme {

class Matrix {
 public:
  Matrix() = default;
  Matrix(int rows, int cols)
      : rows_(rows), cols_(cols), values_(static_cast<std::size_t>(rows) * cols, 0.0) {}
  static Matrix Identity(int n);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double& operator()(int i, int j) { return values_[Index(i, j)]; }
  double operator()(int i, int j) const { return values_[Index(i, j)]; }
  std::span<double> values() { return values_; }
  std::span<const double> values() const { return values_; }
  double* row(int i) { return values_.data() + Index(i, 0); }
  const double* row(int i) const { return values_.data() + Index(i, 0); }

 private:
  std::size_t Index(int i, int j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(cols_) + static_cast<std::size_t>(j);
  }
  int rows_ = 0;
  int cols_ = 0;
  std::vector<double> values_;
};

Matrix Multiply(const Matrix& a, const Matrix& b);
Matrix Transpose(const Matrix& a);
// a * b * a' (b square).
Matrix Sandwich(const Matrix& a, const Matrix& b);
// Copies the upper triangle into the lower one.
void MirrorUpper(Matrix& a);

// Inverse of the symmetric positive semi-definite matrix `a` on the
// rows and columns whose `kept` mark is nonzero, by a Cholesky
// factorisation in column order. A column whose remaining diagonal (the
// diagonal after the earlier kept columns are taken out, as a sweep would
// see it) is not above `tolerance` times its starting diagonal is
// collinear with the earlier ones: its mark is cleared and its row and
// column of the inverse are zero. Returns the number of columns inverted
// (the rank).
int InvertSemiDefinite(const Matrix& a, std::vector<char>& kept, double tolerance, Matrix& inverse);

// Inverse of a general square matrix by Gauss-Jordan elimination with
// partial pivoting; false (and `inverse` unspecified) when a pivot is not
// above `tolerance` times the largest absolute entry of `a`.
bool InvertGeneral(const Matrix& a, double tolerance, Matrix& inverse);

// Eigenvalues (ascending order not promised) and eigenvectors (columns of
// `vectors`) of a symmetric matrix by cyclic Jacobi rotations.
void SymmetricEigen(const Matrix& a, std::vector<double>& values, Matrix& vectors);

}  // namespace nuvhost::qzehccme
