/*
 * Prints matrices to the host's listing, split into panels of columns when one line cannot hold
 * them all. PrintMatrix turns a format string into a descriptor, and LayoutMatrix works from it in
 * a fixed order: label and heading widths, cell width and columns per panel, decimals, then the
 * panels with their page breaks. PrintPackedMatrix is a simpler path of its own for labelled
 * symmetric matrices. Both write through the listing state, whose indentation they change while
 * printing and put back at the end. Title lines pass from SplitTitleLines to PrintTitleLines
 * through a record kept with the session.
 */
#include "kernels/matrix_printer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "distributions/safe_exp_pow.h"
#include "kernels/packed_storage.h"
#include "kernels/session_slots.h"
#include "kernels/text_routines.h"
#include "kernels/vector_kernels.h"
#include "module/host/catalogue_messages.h"
#include "module/host/kernel.h"
#include "module/host/memory.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

using BestDecimalsSlot = nuv::ServiceSlot<31, 299, int(double largest, int width)>;

// The host's format request (30/184 and 30/186).
struct FormatRequest {
  std::int32_t width;
  std::int32_t decimals;
  // The request holds the address of the number, so the number has to live until the host call
  // returns; the callers here point it at their own parameter.
  const double* value;
  std::int64_t value_length;
  char* out;
  std::int32_t out_width;
  void* session;
};
static_assert(offsetof(FormatRequest, value) == 8);
static_assert(offsetof(FormatRequest, out) == 24);
static_assert(offsetof(FormatRequest, out_width) == 32);
static_assert(offsetof(FormatRequest, session) == 40);

// The session's title record.
constexpr int kMaxTitleLines = 10;
// Holds where each title line starts and how long it is, not the text itself. The title given to
// PrintTitleLines must therefore be the one last given to SplitTitleLines, or the offsets cut it
// in the wrong places.
struct TitleRecord {
  std::int32_t count;
  std::uint16_t starts[kMaxTitleLines];
  std::uint16_t lengths[kMaxTitleLines];
};
static_assert(sizeof(TitleRecord) <= 64);
constexpr std::int64_t kTitleRecordFlags = 8192;
constexpr std::int64_t kColumnDecimalsFlags = 0x2004;
constexpr std::uint32_t kScanSlashSeparated = 0x20000;

// Listing-state fields the printers touch beyond the published record.
constexpr std::size_t kClearedIntA = 12;
constexpr std::size_t kClearedIntB = 44;
constexpr std::size_t kOneLinePerPanelByte = 18;

constexpr int kDefaultLabelWidth = 8;
constexpr int kDefaultSideWidth = 40;
constexpr int kDefaultGap = 2;
constexpr int kDefaultMostExtra = 4;
constexpr int kNarrowestAutoWidth = 8;
constexpr int kWidestAutoWidth = 12;
// Bounds the cell buffers on the stack, which have one character more; the cell widths are capped
// at or below it before anything is formatted.
constexpr int kWidestCell = 32;
constexpr int kPValueWidth = 6;
constexpr int kPValueDecimals = 4;
// This code and the two below travel in the place of a decimals count. DecimalsOf gives them out
// for styles b, q and e, and this one also when the array of column decimals could not be
// allocated.
constexpr int kBestDecimalsCode = 99;
constexpr int kBestDecimalsAlternative = 98;
constexpr int kExponentCode = -99;
constexpr int kPackedWidestColumn = 14;
constexpr int kPackedPageReserve = 6;

nuv::ListingStateRecord* State() { return static_cast<nuv::ListingStateRecord*>(HostListingState()); }

void SetStateInt(std::size_t offset, std::int32_t value) {
  // The offset counts bytes from the start of the record. Copying the bytes writes the integer
  // without needing a declared field or a cast to an int pointer.
  std::memcpy(reinterpret_cast<unsigned char*>(State()) + offset, &value, sizeof value);
}
bool OnePerPanel() { return reinterpret_cast<const unsigned char*>(State())[kOneLinePerPanelByte] != 0; }

// Ends the current line when something is on it.
void EndLine() {
  if (State()->column != 0) HostPutLineEnd();
}
void MarkLine(char kind) { State()->line_kind = static_cast<std::uint8_t>(kind); }

// Text starting at a 1-based column of the block (the block begins at the
// indentation column).
void PutAt(const char* text, int length, int column) {
  // With indentation 11, column 3 of the block is column 13 of the line. A result below 1 is moved
  // to the first column.
  const int absolute = State()->indentation - 1 + column;
  HostPutText(text, length, absolute > 0 ? absolute : 1);
}

char RuleCharacter() {
  // The second character of the option draws horizontal rules; a missing or shorter value falls
  // back to a hyphen.
  const char* formchar = HostOptionValue("FORMCHAR");
  return formchar != nullptr && std::strlen(formchar) >= 2 ? formchar[1] : '-';
}

TitleRecord* SessionTitleRecord() {
  void** slot = TitleRecordSlot();
  // Allocated on first use and then found again through the session's slot. A failed allocation
  // leaves the slot null, so the next call tries again and this one returns null.
  if (*slot == nullptr) {
    *slot = AllocateHostBlock(Host()->second_pool, sizeof(TitleRecord), kTitleRecordFlags);
    if (*slot != nullptr) std::memset(*slot, 0, sizeof(TitleRecord));
  }
  return static_cast<TitleRecord*>(*slot);
}

// A value into a cell of `width` characters by the host's number formatter.
int FormatCell(double value, int width, int decimals, char* out) {
  FormatRequest request{};
  request.width = width;
  request.decimals = decimals;
  request.value = &value;
  request.value_length = sizeof(double);
  request.out = out;
  request.out_width = width;
  request.session = CurrentSession();
  return CallHost<nuv::svc::FormatValue>(&request);
}

// The layout of one LayoutMatrix call.
struct Layout {
  int label_width = 0;    // L
  int heading_width = 0;  // Wl
  int title_lines = 0;    // T
  int side_width = 0;     // S
  int gap = kDefaultGap;
  int cell = 0;                    // w
  int printed_cell = 0;            // K' = K + e
  int extra = 0;                   // e
  int per_panel = 1;               // n
  int* column_decimals = nullptr;  // style c without caller decimals
  int single_decimals = kBestDecimalsCode;
  double* thresholds = nullptr;  // flag s: one per column (style c) or one
  bool pvalues = false;
};

// Chooses what the formatter gets as decimals for a column. Caller decimals are read per column
// only in style c; the default branch uses the single count that LayoutMatrix has set for the
// whole matrix, so that must be done first.
int DecimalsOf(const MatrixPrintDescriptor* d, const Layout& layout, int col) {
  switch (d->style) {
    case 'c':
      if (d->decimals != nullptr) return d->decimals[col];
      return layout.column_decimals != nullptr ? layout.column_decimals[col] : kBestDecimalsCode;
    case 'b':
      return kBestDecimalsCode;
    case 'q':
      return kBestDecimalsAlternative;
    case 'e':
      return kExponentCode;
    default:
      return layout.single_decimals;
  }
}

double ValueOf(const MatrixPrintDescriptor* d, int r, int c) {
  return d->value != nullptr ? d->value(d, r, c) : zpmval(d, r, c);
}

// Finds the size that the decimals must leave room for, over all rows of the columns first_col to
// end_col - 1. Missing and infinite values are passed over, and a range with nothing else gives 0.
// A value callback is thus called here and again for printing, and should answer the same both
// times.
double LargestMagnitude(const MatrixPrintDescriptor* d, int first_col, int end_col) {
  double largest = 0;
  for (int r = 0; r < d->rows; ++r) {
    for (int c = first_col; c < end_col; ++c) {
      const double x = ValueOf(d, r, c);
      if (!IsNonFinite(x)) largest = std::max(largest, std::fabs(x));
    }
  }
  return largest;
}

// 10^k for k in -31..31.
double PowerOfTen(int k) {
  static const double kPowers[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                     1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                     1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
  return k >= 0 ? kPowers[k] : 1.0 / kPowers[-k];
}

// Gives the magnitude below which flag s changes a cell's format. For w = 12 and 4 decimals, k =
// min(8, 5) - 4 = 1 and the threshold is 10; with 7 decimals it is 10^-2. The clamp keeps k inside
// the table of PowerOfTen. A result of 0 turns the change off, since no magnitude is below it.
double SmallThreshold(int w, int decimals) {
  if (decimals >= kNoDecimalsFit) return 0.0;
  const int k = std::clamp(std::min(8, w - 7) - decimals, -31, 31);
  return PowerOfTen(k);
}

// Writes the heading line of the columns c0 to c1 - 1. Nothing is printed, not even the corner,
// when no heading width was found. Positions count from the start of the panel, so c0 is
// subtracted before multiplying by the cell width.
void PrintHeadings(const MatrixPrintDescriptor* d, const Layout& layout, int c0, int c1) {
  if (layout.heading_width == 0) return;
  EndLine();
  MarkLine(d->flag_h != 0 ? 'h' : 'd');
  if (d->corner != nullptr) PutAt(d->corner, static_cast<int>(std::strlen(d->corner)), 1);
  for (int c = c0; c < c1; ++c) {
    if (d->column_label != nullptr) {
      d->column_label(d, c, layout.printed_cell);
    } else {
      // Right-aligned in the cell that ends at L + (k+1) K'.
      const int end = layout.label_width + (c - c0 + 1) * layout.printed_cell;
      // The stride is the distance between labels and the field the length of one, so labels may
      // sit inside larger records. Without a stride the labels follow each other directly.
      const int stride = d->column_label_stride > 0
                             ? d->column_label_stride
                             : (d->column_label_width > 0 ? d->column_label_width : kDefaultLabelWidth);
      const int field = d->column_label_width > 0 ? d->column_label_width : kDefaultLabelWidth;
      const char* label = d->column_labels + static_cast<std::int64_t>(c) * stride;
      int len = static_cast<int>(TrimmedLength(label, field));
      // A label longer than the cell loses its end, which keeps it off the heading to its left.
      // With labels of 8 and cells of 12, the second heading ends in column 32, and a 3-character
      // label starts in column 30.
      len = std::min(len, layout.printed_cell);
      if (len > 0) PutAt(label, len, end - len + 1);
    }
  }
  if (d->flag_u != 0) {
    // The length of the heading line has to be read before the line is ended, since the column
    // tells how much is on the current line. The rule is then as long as the headings above it.
    const int length = State()->column;
    EndLine();
    const char rule = RuleCharacter();
    CallHost<nuv::svc::PutRepeated>(nullptr, &rule, 1, length, 1);
  }
}

void PrintTitle(const MatrixPrintDescriptor* d) {
  if (d->title == nullptr && d->title_callback == nullptr) return;
  EndLine();
  MarkLine('h');
  if (d->title_callback != nullptr) {
    d->title_callback(d->title);
  } else {
    PrintTitleLines(d->title);
  }
}

// Writes one row of the panel: label, cells, then the side text. A cell callback replaces the
// formatting and the placing of the value, so it has to position its own output.
void PrintRow(const MatrixPrintDescriptor* d, const Layout& layout, int r, int c0, int c1) {
  EndLine();
  MarkLine('d');
  if (d->row_label != nullptr) {
    d->row_label(d, r, layout.label_width);
  } else {
    PrintRowLabel(d, r, layout.label_width);
  }
  char text[kWidestCell + 1];
  const int w = layout.cell;
  for (int c = c0; c < c1; ++c) {
    const int end = layout.label_width + (c - c0 + 1) * layout.printed_cell;
    if (d->cell != nullptr) {
      d->cell(d, r, c);
      continue;
    }
    const double x = ValueOf(d, r, c);
    if (layout.pvalues) {
      FormatPValueCell(x, w, kPValueDecimals, text);
    } else {
      int decimals = DecimalsOf(d, layout, c);
      if (layout.thresholds != nullptr) {
        const double t = layout.thresholds[d->style == 'c' ? c : 0];
        // Nonzero values too small for the fixed decimals get a negative code instead, -5 for w =
        // 12. Zero and missing values keep the column's decimals. In style c the thresholds are
        // indexed by column, otherwise there is one.
        if (x != 0.0 && !IsNonFinite(x) && std::fabs(x) < t) decimals = -std::max(1, std::min(8, w - 7));
      }
      FormatCell(x, w, decimals, text);
    }
    // The text fills the last w columns of the printed cell; the gap, the spare columns and any
    // extra heading width lie to its left.
    PutAt(text, w, end - w + 1);
  }
  if (d->side_texts != nullptr && layout.side_width > 0) {
    const int stride = d->side_stride > 0 ? d->side_stride
                                          : (d->side_width > 0 ? d->side_width : kDefaultSideWidth);
    const char* side = d->side_texts + static_cast<std::int64_t>(r) * stride;
    // Counts the columns of this panel, not per_panel, so in a shorter last panel the side text
    // moves left with the cells.
    const int start = layout.label_width + (c1 - c0) * layout.printed_cell + layout.gap + layout.extra + 1;
    PutAt(side, static_cast<int>(TrimmedLength(side, layout.side_width)), start);
  }
}

}  // namespace

int HostBestDecimals(double largest, int width) { return CallHost<BestDecimalsSlot>(largest, width); }

// Reads element (r, c) from the storage that the shape letter names. The packed shapes share one
// index: s mirrors it, l and t give 0 above the diagonal, and u gives 0 below. Shape d has only
// the diagonal in data, one number per row.
double zpmval(const MatrixPrintDescriptor* d, int r, int c) {
  const double* x = d->data;
  // A leading dimension of 0 means that the matrix is stored without gaps: the distance is then
  // the row count for column storage and the column count for row storage.
  const int ld = d->leading_dimension != 0 ? d->leading_dimension : (d->shape == 'c' ? d->rows : d->cols);
  switch (d->shape) {
    case 'r':
    case '\0':
      return x[static_cast<std::int64_t>(r) * ld + c];
    case 'c':
      return x[r + static_cast<std::int64_t>(c) * ld];
    case 's':
      return x[PackedIndex(r, c)];
    case 'l':
    case 't':
      return c > r ? 0.0 : x[PackedIndex(r, c)];
    case 'u':
      return c < r ? 0.0 : x[PackedIndex(r, c)];
    case 'd':
      return r != c ? 0.0 : x[r];
    default:
      // Handed over at once, not collected to the end: the printer meets
      // the shape cell by cell while it writes the matrix's rows, and the
      // message belongs among them, where the cell it could not read is.
      HandOverAtOnce(d->found_while_printing, messages::kPackedMatrixInvalidShape, MessageText{1, &d->shape});
      return 0.0;
  }
}

// Prints the label in the first columns of the block, cut to the label column. With no labels, a
// blank placed in the last of the columns moves the line on, so that output placed relative to the
// current column still lines up.
void PrintRowLabel(const MatrixPrintDescriptor* d, int row, int width) {
  if (width <= 0) return;
  if (d->row_labels == nullptr) {
    PutAt(" ", 1, width);  // width blank columns
    return;
  }
  const int field = d->row_label_width > 0 ? d->row_label_width : kDefaultLabelWidth;
  const int stride = d->row_label_stride > 0 ? d->row_label_stride : field;
  // The label column may be wider than a label field (a long corner text):
  // never read past the field.
  const char* label = d->row_labels + static_cast<std::int64_t>(row) * stride;
  const int len = static_cast<int>(TrimmedLength(label, std::min(width, field)));
  if (len > 0) PutAt(label, len, 1);
}

void PrintColumnLabel(const MatrixPrintDescriptor* d, int col, int cell_width) {
  const int field = d->column_label_width > 0 ? d->column_label_width : kDefaultLabelWidth;
  const int stride = d->column_label_stride > 0 ? d->column_label_stride : field;
  // The position already reached, counted from the block's start. The heading is placed relative
  // to it, so headings must be written from left to right. From 8, with a cell of 12, a
  // 3-character label takes columns 18 to 20.
  const int here = State()->column - (State()->indentation - 1);
  if (d->column_labels == nullptr) {
    PutAt(" ", 1, here + cell_width);
    return;
  }
  const char* label = d->column_labels + static_cast<std::int64_t>(col) * stride;
  const int len = std::min(static_cast<int>(TrimmedLength(label, field)), cell_width);
  PutAt(label, len, here + cell_width - len + 1);
}

// Fills the session's record with the lines of the title and returns the number of lines plus one,
// 0 for a null title, or -1 when there is no record. LayoutMatrix uses the result as the title's
// height when it decides on page breaks, and takes -1 as 0.
int SplitTitleLines(std::uint32_t flags, const char* title) {
  TitleRecord* record = SessionTitleRecord();
  if (record == nullptr) return -1;
  if (title == nullptr) {
    record->count = 0;
    return 0;
  }
  const int length = static_cast<int>(std::strlen(title));
  int state = 0;
  int count = 0;
  // The scanner keeps its place in state between calls. The loop ends when state turns negative,
  // when a call reports failure, or at ten lines, the size of the arrays; text beyond that is not
  // printed.
  while (state >= 0 && count < kMaxTitleLines) {
    const char* start = nullptr;
    int line_length = 0;
    if (CallHost<nuv::svc::ScanText>(flags, title, length, kMaxTitleLines, &state, &start, &line_length,
                                     nullptr) != 0) {
      break;
    }
    record->starts[count] = static_cast<std::uint16_t>(start - title);
    record->lengths[count] = static_cast<std::uint16_t>(line_length);
    ++count;
  }
  record->count = count;
  return count + 1;
}

// Prints the lines recorded by SplitTitleLines, each centred by itself. It does nothing when no
// record was ever made.
void PrintTitleLines(const char* title) {
  if (title == nullptr) return;
  const TitleRecord* record = static_cast<const TitleRecord*>(*TitleRecordSlot());
  if (record == nullptr) return;
  nuv::ListingStateRecord* state = State();
  // The title is not split over two pages: unless more lines are left than it has, it starts a new
  // one.
  if (record->count < state->lines_left) {
    EndLine();
  } else {
    HostListingNewPage();
  }
  const std::int32_t saved = state->indentation;
  // Centring counts from the left edge of the line, so the panel's indentation is set aside while
  // the title is written.
  state->indentation = 1;
  for (int i = 0; i < record->count; ++i) {
    const int length = record->lengths[i];
    HostPutText(title + record->starts[i], length, CentringOffset(length));
    HostPutLineEnd();
  }
  state->indentation = saved;
}

// Writes a p-value into exactly width characters with no terminating NUL added here, so callers
// pass the length on. Returns 1 for a cell too narrow to hold a number, 0 for the less-than form,
// and otherwise what the host's formatter returns.
int FormatPValueCell(double x, int width, int decimals, char* buffer) {
  if (width < 1) width = kPValueWidth;
  if (width <= 2) {
    std::memcpy(buffer, "**", static_cast<std::size_t>(width));
    return 1;
  }
  // Blanks the whole field first, since only its first 32 characters are formatted afterwards.
  if (width > kWidestCell) {
    std::memset(buffer, ' ', static_cast<std::size_t>(width));
    width = kWidestCell;
  }
  // Leaves room for the point and one character before it, which also keeps the index of the
  // less-than sign at 0 or above.
  if (decimals < 1 || decimals > width - 2) decimals = width - 2;
  if (IsNonFinite(x)) {
    FormatRequest request{};
    request.width = width;
    request.decimals = decimals;
    request.value = &x;
    request.value_length = sizeof(double);
    request.out = buffer;
    request.out_width = width;
    request.session = CurrentSession();
    return CallHost<nuv::svc::FormatMissing>(&request, 0);
  }
  // A negative value counts as 0 and so takes the less-than form below.
  if (x < 0) x = 0;
  if (x < 1.0 / SafePow(10.0, decimals)) {
    HostDoubleToText(1.0 / SafePow(10.0, decimals), width, decimals, buffer);
    // With width 6 and 4 decimals the limit is written as 0.0001, and index 6 - 4 - 2 = 0 is its
    // leading zero, so the cell reads <.0001.
    buffer[width - decimals - 2] = '<';
    return 0;
  }
  return FormatCell(x, width, decimals, buffer);
}

// Plans and prints the whole matrix. A matrix with no rows or no columns prints nothing, not even
// its title. The widths must be settled before the decimals, because the decimals that fit depend
// on the final cell width.
int LayoutMatrix(const MatrixPrintDescriptor* d) {
  nuv::ListingStateRecord* state = State();
  const std::int32_t saved_indentation = state->indentation;
  if (d->rows < 1 || d->cols < 1) return 0;
  if (state->indentation < 1) state->indentation = 1;
  Layout layout;

  // Label column and heading widths.
  const int row_field = d->row_label_width > 0 ? d->row_label_width : kDefaultLabelWidth;
  if (d->row_labels != nullptr && d->row_label == nullptr) {
    layout.label_width = WidestTrimmedCell(
        d->row_labels, row_field, d->row_label_stride > 0 ? d->row_label_stride : row_field, d->rows);
  } else if (d->row_label != nullptr) {
    layout.label_width = row_field;
  }
  // The corner widens the label column only when there is one; without row labels the width stays
  // 0 and the corner takes no part in the layout.
  if (layout.label_width != 0 && d->corner != nullptr) {
    layout.label_width = std::max(layout.label_width, static_cast<int>(std::strlen(d->corner)));
  }
  const int column_field = d->column_label_width > 0 ? d->column_label_width : kDefaultLabelWidth;
  if (d->column_labels != nullptr && d->column_label == nullptr) {
    layout.heading_width = WidestTrimmedCell(
        d->column_labels, column_field, d->column_label_stride > 0 ? d->column_label_stride : column_field,
        d->cols);
  } else if (d->column_label != nullptr) {
    layout.heading_width = column_field;
  }
  layout.title_lines = d->title_callback != nullptr ? d->title_line_count
                                                    : SplitTitleLines(kScanSlashSeparated, d->title);
  if (layout.title_lines < 0) layout.title_lines = 0;
  if (d->side_texts != nullptr) {
    const int side_field = d->side_width > 0 ? d->side_width : kDefaultSideWidth;
    layout.side_width = WidestTrimmedCell(d->side_texts, side_field,
                                          d->side_stride > 0 ? d->side_stride : side_field, d->rows);
  }

  // Widths: cell, per panel, spare columns.
  layout.gap = d->gap == 0 ? kDefaultGap : std::max(d->gap, 0);
  const int g = layout.gap;
  int available = state->line_size - layout.label_width;
  const bool automatic = d->column_width == 0;
  // An automatic width shares the line among all columns but stays within 8 to 12. A given width
  // counts by its absolute value and is cut to the size of the cell buffer.
  int w = automatic ? std::clamp(available / d->cols - g, kNarrowestAutoWidth, kWidestAutoWidth)
                    : std::min(std::abs(d->column_width), kWidestCell);
  int k = std::max(w, layout.heading_width) + g;
  if (layout.side_width < 0) layout.side_width = 0;
  // The side text gives way to the matrix: it is cut until at least one column fits beside it,
  // down to nothing on a narrow line.
  layout.side_width = std::max(0, std::min(layout.side_width, available - g - k));
  if (layout.side_width != 0) available -= g + layout.side_width;
  int n = std::clamp(available / k, 1, d->cols);
  if (n < d->cols) {
    // Evens out the panels. With a line of 80, labels of 8 and 8 columns, 72 positions hold 7
    // cells of 8 + 2, which would leave one column alone; two panels are needed anyway, so each
    // gets 4.
    const int panels = (d->cols + n - 1) / n;
    n = (d->cols + panels - 1) / panels;
  }
  int spare = available - n * k;
  // Fewer columns per panel free some space, which widens automatic cells first. In the same
  // example 72 - 4 * 10 = 32 positions are spare, so w grows from 8 to 12 and 72 - 4 * 14 = 16
  // remain.
  if (automatic) {
    w = std::min(spare / n + w, kWidestAutoWidth);
    k = std::max(w, layout.heading_width) + g;
    spare = available - n * k;
  }
  const int most_extra = d->most_extra == 0 ? kDefaultMostExtra : std::max(d->most_extra, 0);
  // What is left is spread evenly before the cells, and before the side text when there is one.
  // Here 16 / 4 = 4, within the default limit, giving printed cells of 18 positions that fill the
  // 72.
  layout.extra = std::clamp(spare / (layout.side_width > 0 ? n + 1 : n), 0, most_extra);
  layout.printed_cell = k + layout.extra;
  layout.per_panel = n;

  // Decimals of the cells.
  nuv::HostPool* pool = Host()->default_pool;
  if (d->style == 'p') {
    layout.pvalues = true;
    // Only the text narrows to 6 characters. The printed cell was computed from the earlier width
    // and keeps it, so p-values stand right-aligned under their headings.
    w = kPValueWidth;
  } else if (d->style == 'c' && d->decimals == nullptr) {
    layout.column_decimals = static_cast<int*>(
        AllocateHostBlock(pool, static_cast<std::int64_t>(d->cols) * static_cast<std::int64_t>(sizeof(int)),
                          kColumnDecimalsFlags));
    if (layout.column_decimals != nullptr) {
      for (int c = 0; c < d->cols; ++c) {
        // Each column gets its own decimals from its own largest value, so a column of large
        // numbers does not cost the others their digits.
        layout.column_decimals[c] = HostBestDecimals(LargestMagnitude(d, c, c + 1), w);
      }
    }
  } else if (d->style == 'f' || (d->style != 'b' && d->style != 'q' && d->style != 'e' && d->style != 'c')) {
    layout.single_decimals = d->decimals != nullptr ? d->decimals[0]
                                                    : HostBestDecimals(LargestMagnitude(d, 0, d->cols), w);
  }
  layout.cell = w;
  if (d->flag_s != 0 && !layout.pvalues && (d->style == 'c' || d->style == 'f')) {
    const int count = d->style == 'c' ? d->cols : 1;
    layout.thresholds = static_cast<double*>(
        AllocateHostBlock(pool, static_cast<std::int64_t>(count) * static_cast<std::int64_t>(sizeof(double)),
                          kColumnDecimalsFlags));
    if (layout.thresholds != nullptr) {
      for (int c = 0; c < count; ++c) layout.thresholds[c] = SmallThreshold(w, DecimalsOf(d, layout, c));
    }
  }

  const bool has_title = d->title != nullptr || d->title_callback != nullptr;
  const int interval = d->blank_line_interval;
  for (int c0 = 0; c0 < d->cols; c0 += n) {
    const int c1 = std::min(c0 + n, d->cols);
    // Blank lines stand between groups, none after the last row: 10 rows with interval 5 take 10 +
    // 9 / 5 = 11 lines.
    int body = interval > 0 ? d->rows + (d->rows - 1) / interval : d->rows;
    if (OnePerPanel()) body = 1;
    if (c0 == 0) {
      if (has_title) {
        // The title and the full first panel are kept on one page when possible. A panel longer
        // than a page still prints; the row loop then breaks it.
        if (state->lines_left <= layout.title_lines + 3 + body) HostListingNewPage();
        PrintTitle(d);
      } else if (state->lines_left <= body + 2) {
        HostListingNewPage();
      }
    } else if (state->lines_left <= body + 4) {
      // The title is repeated only when a later panel starts a new page. On the same page a blank
      // line separates it from the panel above.
      HostListingNewPage();
      PrintTitle(d);
    } else {
      EndLine();
      HostListingSkipLines(1);
    }
    // Centres the panel by its real width, so a shorter last panel moves to the right. With flag
    // a, later panels keep the left edge of the first and their columns line up.
    if (c0 == 0 || d->flag_a == 0) {
      int block = (c1 - c0) * layout.printed_cell + layout.label_width;
      if (layout.side_width > 0) block += g + layout.extra + layout.side_width;
      state->indentation = CentringOffset(block);
    }
    PrintHeadings(d, layout, c0, c1);
    for (int r = 0; r < d->rows; ++r) {
      PrintRow(d, layout, r, c0, c1);
      if (r == d->rows - 1) break;
      const int printed = r + 1;
      const int still = d->rows - printed;
      const int q = interval > 0 && printed % interval == 0 ? std::min(interval, still) : 0;
      // At a group boundary q is the size of the next group, and the page turns unless more than q
      // + 1 lines are left, enough for the blank line and the group. With 12 rows and interval 5,
      // q is 2 after row 10, so the page turns at 3 lines or fewer. Elsewhere q is 0. A new page
      // replaces the blank line.
      if (q + 1 >= state->lines_left) {
        HostListingNewPage();
        PrintTitle(d);
        PrintHeadings(d, layout, c0, c1);
      } else if (q > 0) {
        EndLine();
        HostPutLineEnd();
      }
    }
  }
  EndLine();
  if (layout.column_decimals != nullptr) FreeHostBlock(pool, layout.column_decimals);
  if (layout.thresholds != nullptr) FreeHostBlock(pool, layout.thresholds);
  state->indentation = saved_indentation;
  return 0;
}

// Fills a descriptor from plain arguments and a format string, which must not be null. Its first
// character is the shape; the later ones give the style and the flags in any position.
int PrintMatrix(const double* data, int rows, int cols, int leading_dimension, const char* format,
                int column_width, const int* decimals, const char* row_labels, int row_label_width,
                int row_label_stride, const char* column_labels, int column_label_width,
                int column_label_stride, const char* corner, const char* title, const char* side_texts,
                int side_width, int side_stride, const FindingsReceiver& found_while_printing) {
  MatrixPrintDescriptor d;
  d.found_while_printing = found_while_printing;
  d.rows = rows;
  d.cols = cols;
  d.data = data;
  d.leading_dimension = leading_dimension;
  d.column_width = column_width;
  d.decimals = decimals;
  d.row_labels = row_labels;
  d.row_label_width = row_label_width;
  d.row_label_stride = row_label_stride;
  d.column_labels = column_labels;
  d.column_label_width = column_label_width;
  d.column_label_stride = column_label_stride;
  d.corner = corner;
  d.title = title;
  d.side_texts = side_texts;
  d.side_width = side_width;
  d.side_stride = side_stride;
  const int length = static_cast<int>(std::strlen(format));
  d.shape = length > 0 ? format[0] : '\0';
  // The shape is cut off before the search because letters change meaning with position: c first
  // means column storage, later it means decimals per column, and a leading d must not ask for
  // blank lines.
  const char* rest = length > 0 ? format + 1 : format;
  const int rest_length = length > 0 ? length - 1 : 0;
  d.style = FirstCharInSet(rest, rest_length, "qbecpf", 6, 'f');
  d.flag_a = FindByte(rest, rest_length, 'a') >= 0 ? 1 : 0;
  d.flag_h = FindByte(rest, rest_length, 'h') >= 0 ? 1 : 0;
  d.flag_s = FindByte(rest, rest_length, 's') >= 0 ? 1 : 0;
  d.flag_u = FindByte(rest, rest_length, 'u') >= 0 ? 1 : 0;
  if (FindByte(rest, rest_length, 'd') >= 0) d.blank_line_interval = 1;
  return LayoutMatrix(&d);
}

// Prints the full square from the packed triangle, each row in every panel. Unlike LayoutMatrix it
// takes one number of decimals for all cells and places everything from the left edge of the line.
void PrintPackedMatrix(const double* packed, int n, const char* const* labels, int width, int decimals,
                       const char* corner, const char* title, const char* subtitle) {
  if (n <= 0 || packed == nullptr) return;
  nuv::ListingStateRecord* state = State();
  SetStateInt(kClearedIntA, 0);
  SetStateInt(kClearedIntB, 0);
  const std::int32_t saved_indentation = state->indentation;
  state->indentation = 1;
  MarkLine('d');

  auto label_of = [labels](int i) -> const char* {
    return labels != nullptr && labels[i] != nullptr ? labels[i] : "";
  };
  int longest = 0;
  for (int i = 0; i < n; ++i) longest = std::max(longest, static_cast<int>(std::strlen(label_of(i))));
  const char* corner_text = corner != nullptr ? corner : "";
  const int label_width = std::max(longest, static_cast<int>(std::strlen(corner_text)));
  // Columns are wide enough for the longest label or the requested width, up to 14; longer
  // headings are cut to that, while row labels are printed whole.
  const int g = std::min(std::max(longest, width), kPackedWidestColumn);
  const int room = state->line_size - label_width;
  int per_panel = std::max(room / (g + 2), 1);
  int gap = 2;
  const int panels = (n + per_panel - 1) / per_panel;
  const int narrow = std::max(room / (g + 1), 1);
  // Tries a gap of 1 only when it changes the number of panels. With 72 positions, g = 8 and n =
  // 8, gap 2 holds 7 columns and needs two panels; gap 1 holds 8 and needs one.
  if (panels >= 2 && (n + narrow - 1) / narrow != panels) {
    per_panel = narrow;
    gap = 1;
  }

  char cell[kWidestCell + 1];
  auto heading = [&](int first, int count) {
    // Keeps the panel together when the page has room for it.
    if (state->lines_left < n + kPackedPageReserve) HostListingNewPage();
    state->indentation = 1;
    if (title != nullptr && title[0] != '\0') {
      EndLine();
      MarkLine('h');
      HostPutText(title, -1, 0);
      if (subtitle != nullptr && subtitle[0] != '\0') HostPutText(subtitle, -1, 0);
      EndLine();
      HostListingSkipLines(1);
      SetStateInt(kClearedIntA, 0);
      SetStateInt(kClearedIntB, 0);
      MarkLine('d');
    }
    EndLine();
    HostPutText(corner_text, -1, 1);
    for (int i = first; i < first + count; ++i) {
      const char* label = label_of(i);
      const int len = std::min(static_cast<int>(std::strlen(label)), g);
      const int column_end = label_width + (i - first + 1) * (gap + g);
      HostPutText(label, len, column_end - len + 1);
    }
    EndLine();
    HostListingSkipLines(1);
  };
  for (int first = 0; first < n; first += per_panel) {
    const int count = std::min(per_panel, n - first);
    heading(first, count);
    for (int j = 0; j < n; ++j) {
      // Reached when the page is nearly full. With fewer than 2 lines left the test inside heading
      // is bound to start a new page, so title and column labels are repeated above the remaining
      // rows.
      if (state->lines_left < 2) heading(first, count);
      EndLine();
      const char* label = label_of(j);
      if (label[0] != '\0') HostPutText(label, -1, 1);
      for (int i = first; i < first + count; ++i) {
        // The index serves both triangles, so cells above the diagonal repeat the stored element
        // from below it.
        HostDoubleToText(packed[PackedIndex(j, i)], g, decimals, cell);
        const int column_end = label_width + (i - first + 1) * (gap + g);
        HostPutText(cell, g, column_end - g + 1);
      }
      EndLine();
    }
    HostListingSkipLines(1);
  }
  state->indentation = saved_indentation;
  SetStateInt(kClearedIntA, 0);
  SetStateInt(kClearedIntB, 0);
}

}  // namespace kestrel
