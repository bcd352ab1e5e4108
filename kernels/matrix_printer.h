#pragma once
// Matrices printed to the procedure's listing (the host's text output).
//
// PrintMatrix is a general engine driven by a small format string: the first
// character is the shape (r row-major, c column-major, s packed symmetric,
// l/t packed lower, u packed upper, d diagonal vector); in the rest, the
// first of q b e c p f is the cell style (f when none) and a, h, s, u, d
// set flags (a: keep the first panel's indentation; h: headings as heading
// lines; s: small values in exponent form; u: underline the headings; d: a
// blank line between rows). The matrix is laid out in panels of columns of
// balanced width with optional row labels, column labels, side texts and a
// centred title. PrintPackedMatrix is the compact printer of a labelled
// packed symmetric matrix. Neither reports failures to its caller; a cell
// the printer cannot read (a shape it does not know) goes, as it is met, to
// the receiver the caller gives.
#include <cstdint>

#include "module/host/findings.h"

namespace kestrel {

struct MatrixPrintDescriptor;
using MatrixValueFn = double (*)(const MatrixPrintDescriptor* d, int row, int col);
using MatrixCellFn = void (*)(const MatrixPrintDescriptor* d, int row, int col);
using MatrixRowLabelFn = void (*)(const MatrixPrintDescriptor* d, int row, int width);
using MatrixColumnLabelFn = void (*)(const MatrixPrintDescriptor* d, int col, int cell_width);
using MatrixTitleFn = void (*)(const char* title);

struct MatrixPrintDescriptor {
  int rows = 0;
  int cols = 0;
  const double* data = nullptr;
  char shape = 'r';
  int leading_dimension = 0;  // 0: rows for shape c, cols otherwise
  MatrixValueFn value = nullptr;
  MatrixCellFn cell = nullptr;
  int column_width = 0;  // 0: automatic
  int gap = 0;           // 0: 2; negative: 0
  int most_extra = 0;    // 0: 4; negative: 0
  int blank_line_interval = 0;
  const int* decimals = nullptr;
  const char* row_labels = nullptr;
  int row_label_width = 0;   // 0: 8
  int row_label_stride = 0;  // 0: the width
  MatrixRowLabelFn row_label = nullptr;
  const char* column_labels = nullptr;
  int column_label_width = 0;
  int column_label_stride = 0;
  MatrixColumnLabelFn column_label = nullptr;
  const char* corner = nullptr;
  MatrixTitleFn title_callback = nullptr;
  int title_line_count = 0;
  const char* title = nullptr;
  const char* side_texts = nullptr;
  int side_width = 0;   // 0: 40
  int side_stride = 0;  // 0: the width
  char style = 'f';
  std::uint8_t flag_a = 0;
  std::uint8_t flag_h = 0;
  std::uint8_t flag_s = 0;
  std::uint8_t flag_u = 0;
  // Takes the internal fault of a cell that cannot be read, the moment the
  // printer meets it among the rows it writes (empty: not wanted).
  FindingsReceiver found_while_printing;
};

int PrintMatrix(const double* data, int rows, int cols, int leading_dimension, const char* format,
                int column_width, const int* decimals, const char* row_labels, int row_label_width,
                int row_label_stride, const char* column_labels, int column_label_width,
                int column_label_stride, const char* corner, const char* title, const char* side_texts,
                int side_width, int side_stride, const FindingsReceiver& found_while_printing);
int LayoutMatrix(const MatrixPrintDescriptor* d);
double zpmval(const MatrixPrintDescriptor* d, int r, int c);
void PrintRowLabel(const MatrixPrintDescriptor* d, int row, int width);
void PrintColumnLabel(const MatrixPrintDescriptor* d, int col, int cell_width);
void PrintTitleLines(const char* title);
// The number of lines plus 1; 0 for a null title; -1 without a title record.
int SplitTitleLines(std::uint32_t flags, const char* title);
// A probability into a field of `width` characters: "<.0001" style below
// 10^-decimals. Returns the host formatter's result, 0 or 1.
int FormatPValueCell(double x, int width, int decimals, char* buffer);
void PrintPackedMatrix(const double* packed, int n, const char* const* labels, int width, int decimals,
                       const char* corner, const char* title, const char* subtitle);

// The host's decimals service the printer uses: 31/299.
inline constexpr int kNoDecimalsFit = 33;
int HostBestDecimals(double largest, int width);

}  // namespace kestrel
