// Level order: collecting the levels of a CLASS variable, the ORDER rules
// (D first appearance, F frequency, I internal, M formatted, X/Y/Z frequency
// with a tie-break), DESCENDING, the reference level and the coding matrix.
#include "design/level_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "design/design_host.h"
#include "kernels/gram_schmidt_qr.h"
#include "kernels/text_routines.h"
#include "module/host/catalogue_messages.h"
#include "module/host/completion.h"
#include "module/host/debug_assert.h"
#include "module/host/messages.h"

namespace kestrel {

namespace {

constexpr double kLargestCodingBytes = 2147483647.0;

int RoundUp8(int n) { return (n + 7) / 8 * 8; }

// The sign is the CompareKey result that marks a pair as out of order, so 1 sorts ascending and -1
// descending.
int Sign(const char* descriptor) { return descriptor[0] == '-' ? -1 : 1; }
char Letter(const char* descriptor) { return descriptor[0] == '-' ? descriptor[1] : descriptor[0]; }

// Returns exactly -1, 0 or 1, because SortLevelRecords tests the result for equality with a sign.
// For 'X' this compares the leading 8-byte count alone; the sorter handles the tie-break.
int CompareKey(const std::uint8_t* a, const std::uint8_t* b, char letter, int key_length) {
  switch (letter) {
    case 'X':
    case 'L': {
      std::int64_t x = 0;
      std::int64_t y = 0;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 'D': {
      double x = 0;
      double y = 0;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      const bool mx = IsNonFinite(x);
      const bool my = IsNonFinite(y);
      // Non-finite values sort before finite ones and tie among themselves. Without this test a
      // NaN would tie with each number and the order would be inconsistent.
      if (mx || my) return mx && my ? 0 : (mx ? -1 : 1);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: {
      if (key_length <= 0) return 0;
      const int c = std::memcmp(a, b, static_cast<std::size_t>(key_length));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

bool IsKnownOrder(std::int32_t letter) {
  return letter == 'D' || letter == 'F' || letter == 'I' || letter == 'M' || letter == 'X' || letter == 'Y' ||
         letter == 'Z';
}

// Position i receives the old item number positions[i], so {a, b, c} with positions {2, 0, 1}
// becomes {c, a, b}. The scratch copy keeps old items readable while they are overwritten.
template <typename T>
void Permute(T* items, const std::int64_t* positions, int n, std::vector<T>& scratch) {
  scratch.assign(items, items + n);
  for (int i = 0; i < n; ++i) items[i] = scratch[static_cast<std::size_t>(positions[i])];
}

// Centres, orthonormalises and scales the plain coding of the levels.
// Returns 0, or 1012 after the finding when the matrix would be too large.
[[nodiscard]] int BuildCodingMatrix(nuv::HostPool* pool, DesignVariable& record, int n, Findings& findings) {
  record.coding_matrix = nullptr;
  const int coding = record.coding;
  if (coding == 0 || coding == 2 || coding == 4 || coding == 7 || coding == 9 || n < 2) return 0;
  // Computed in double, since an int product would overflow for the sizes this must catch. 16384
  // levels need 2147352576 bytes and pass; 16385 do not.
  if (8.0 * n * (n - 1.0) > kLargestCodingBytes) {
    findings.Add(messages::kWorkAreaTooLarge);
    return completion::kFailed;
  }
  const int m = n - 1;
  // n rows by n - 1 columns, stored row by row. The cases below leave many entries unwritten and
  // rely on the array starting as zeros.
  double* matrix = PoolArray<double>(pool, static_cast<std::int64_t>(n) * m);
  record.coding_matrix = matrix;
  const int ref = record.reference;
  for (int i = 0; i < n; ++i) {
    double* row = matrix + static_cast<std::ptrdiff_t>(i) * m;
    switch (coding) {
      case 1:
      case 3:
        // The reference level has no column of its own, so levels after it use the column one
        // lower. With n = 4 and ref = 1, levels 0, 2 and 3 set columns 0, 1 and 2; row 1 is all -1
        // for coding 1 and all 0 for coding 3.
        if (i < ref) {
          row[i] = 1;
        } else if (i == ref) {
          for (int j = 0; j < m; ++j) row[j] = coding == 1 ? -1 : 0;
        } else {
          row[i - 1] = 1;
        }
        break;
      case 5: {
        double x = 0;
        // Numeric variables use the level's value as x. Otherwise levels get evenly spaced scores
        // from -1 to 1: n = 4 gives h = 1.5 and -1, -1/3, 1/3, 1.
        if (record.variable != nullptr && record.variable->type == nuv::kVariableNumeric) {
          x = record.level_values[i].number;
        } else {
          const double h = (n - 1) / 2.0;
          x = 2 * i == n - 1 ? 0 : (i - h) / h;
        }
        // The row holds powers 1 to n - 1 of x; for x = 0 these are all 0, as the row already is.
        if (x != 0) {
          for (int j = 0; j < m; ++j) row[j] = std::pow(x, j + 1);
        }
        break;
      }
      case 8:
        for (int j = 0; j < i && j < m; ++j) row[j] = 1;
        break;
      case 10: {
        const double c = std::sqrt(1.5 * n / (static_cast<double>(n) * n - 1));
        for (int j = 0; j < m; ++j) row[j] = j < i ? c : -c;
        break;
      }
      default:
        return 0;  // 6 and unknown codings stay all zero
    }
  }
  // Subtracting the column means makes the columns orthogonal to a constant column. The
  // factorisation keeps that, as its columns are combinations of these.
  for (int j = 0; j < m; ++j) {
    double mean = 0;
    for (int i = 0; i < n; ++i) mean += matrix[i * m + j];
    mean /= n;
    for (int i = 0; i < n; ++i) matrix[i * m + j] -= mean;
  }
  std::vector<double> q(static_cast<std::size_t>(n) * m);
  std::vector<double> r(static_cast<std::size_t>(m) * (m + 1) / 2);
  GramSchmidtQR(n, m, std::span<const double>(matrix, q.size()), q, r);
  const double scale = std::sqrt(static_cast<double>(n));
  for (std::size_t i = 0; i < q.size(); ++i) matrix[i] = q[i] * scale;
  return 0;
}

}  // namespace

// Swaps positions along with the records, so a caller that passes 0..n-1 learns where each record
// came from; null skips that. Equal keys may change their relative order: 5a 5b 1 9 at gap 2
// becomes 1 5b 5a 9.
void SortLevelRecords(std::uint8_t* records, int n, std::int64_t* positions, const char* primary,
                      const char* secondary, int key_length, int record_width) {
  const char primary_letter = Letter(primary);
  const int primary_sign = Sign(primary);
  const bool has_secondary = secondary != nullptr && secondary[0] != ' ' && secondary[0] != '\0';
  std::vector<std::uint8_t> hold(static_cast<std::size_t>(record_width));
  auto at = [records, record_width](int i) {
    return records + static_cast<std::ptrdiff_t>(i) * record_width;
  };
  auto out_of_order = [&](int i, int j) {
    int r = CompareKey(at(i), at(j), primary_letter, key_length);
    int sign = primary_sign;
    // The secondary descriptor matters for 'X' alone: on equal counts the bytes after the 8-byte
    // count decide, under their own direction.
    if (primary_letter == 'X' && r == 0) {
      if (!has_secondary) return false;
      r = CompareKey(at(i) + 8, at(j) + 8, Letter(secondary), key_length - 8);
      sign = Sign(secondary);
    }
    // A tie gives 0, which equals neither sign, so equal records are not swapped and the inner
    // loop stops.
    return r == sign;
  };
  for (int gap = n / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < n; ++i) {
      for (int j = i; j >= gap && out_of_order(j - gap, j); j -= gap) {
        std::memcpy(hold.data(), at(j - gap), hold.size());
        std::memcpy(at(j - gap), at(j), hold.size());
        std::memcpy(at(j), hold.data(), hold.size());
        if (positions != nullptr) std::swap(positions[j - gap], positions[j]);
      }
    }
  }
}

// Sorts level_texts and level_values through one fixed-width key record per level, then resolves
// the reference to an index and builds the coding matrix. The caller must have filled both arrays
// in the order of nodes. The nodes are not reordered, so after the sort nodes[i] may no longer
// match level i.
int SortClassLevels(nuv::HostPool* pool, DesignDescription* design, int k, LevelNode* const* nodes, int n,
                    Findings& findings) {
  KESTREL_ASSERT(design != nullptr && k >= 0 && k < design->class_count);
  KESTREL_ASSERT(n >= 0 && (n == 0 || nodes != nullptr));
  DesignVariable& record = design->classes[k];
  if (!IsKnownOrder(record.order)) record.order = design->default_order;
  // An explicit index counts positions in the sorted order, as the sort does not remap it. One
  // outside 0..n-1 becomes the last level.
  if (record.reference != kReferenceFirst && record.reference != kReferenceLast &&
      record.reference != kReferenceByText && (record.reference < 0 || record.reference >= n)) {
    record.reference = kReferenceLast;
  }
  if (record.descending != 0 && record.descending != 1) record.descending = 0;
  const bool numeric = record.variable == nullptr || record.variable->type != nuv::kVariableCharacter;
  const bool has_format = record.variable != nullptr && HasFormat(*record.variable);
  const bool descending = record.descending == 1;
  char letter = static_cast<char>(record.order);
  // Left-aligned numbers compared as text put 10 before 9, so a numeric variable without a format
  // sorts by value instead.
  const bool unformatted_numeric = letter == 'M' && numeric && !has_format;
  if (unformatted_numeric) letter = 'I';
  // The nodes arrive in ascending text order, so ascending 'M' has nothing left to sort.
  const bool sorts = letter != 'M' || descending;

  std::vector<std::int64_t> positions(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) positions[static_cast<std::size_t>(i)] = i;
  if (sorts && n > 1) {
    const int w = record.formatted_width;
    const int r = n > 0 ? nodes[0]->raw_length : 0;
    int key_length = 8;
    int width = 8;
    const char* primary = descending ? "-L" : "L";
    const char* secondary = " ";
    switch (letter) {
      case 'D':
        break;
      case 'F':
        // Frequency puts the largest count first, so the signs are swapped against order 'D':
        // counts 3, 7, 5 give 7, 5, 3, and DESCENDING gives 3, 5, 7.
        primary = descending ? "L" : "-L";
        break;
      case 'I':
        if (numeric) {
          primary = descending ? "-D" : "D";
        } else {
          key_length = width = std::max(r, 1);
          primary = descending ? "-S" : "S";
        }
        break;
      case 'M':
        key_length = width = std::max(w, 1);
        primary = descending ? "-S" : "S";
        break;
      case 'X':
        // The key is the count followed by the text, and the padding up to a multiple of 8 is not
        // compared: w = 5 gives a 13-byte key in a 16-byte record.
        key_length = w + 8;
        width = RoundUp8(w + 8);
        primary = descending ? "X" : "-X";
        secondary = descending ? "-S" : "S";
        break;
      case 'Y':
        key_length = width = 16;
        primary = descending ? "X" : "-X";
        secondary = descending ? "-L" : "L";
        break;
      default:  // 'Z'
        primary = descending ? "X" : "-X";
        if (numeric) {
          key_length = width = 16;
          secondary = descending ? "-D" : "D";
        } else {
          key_length = r + 8;
          width = RoundUp8(r + 8);
          secondary = descending ? "-S" : "S";
        }
        break;
    }
    // Zero-filled, so a raw text shorter than r is padded with zero bytes and the comparisons see
    // defined contents.
    std::vector<std::uint8_t> records(static_cast<std::size_t>(n) * static_cast<std::size_t>(width));
    for (int i = 0; i < n; ++i) {
      std::uint8_t* rec = records.data() + static_cast<std::ptrdiff_t>(i) * width;
      const LevelNode* node = nodes[i];
      switch (letter) {
        case 'D':
          std::memcpy(rec, &node->first_appearance, 8);
          break;
        case 'F':
          std::memcpy(rec, &node->count, 8);
          break;
        case 'I':
          if (numeric) {
            std::memcpy(rec, &node->raw.number, 8);
          } else {
            std::memcpy(rec, node->raw.text, static_cast<std::size_t>(std::min(r, node->raw_length)));
          }
          break;
        case 'M':
          std::memcpy(rec, record.level_texts[i], static_cast<std::size_t>(w));
          break;
        case 'X':
          std::memcpy(rec, &node->count, 8);
          std::memcpy(rec + 8, record.level_texts[i], static_cast<std::size_t>(w));
          break;
        case 'Y':
          std::memcpy(rec, &node->count, 8);
          std::memcpy(rec + 8, &node->first_appearance, 8);
          break;
        default:
          std::memcpy(rec, &node->count, 8);
          if (numeric) {
            std::memcpy(rec + 8, &node->raw.number, 8);
          } else {
            std::memcpy(rec + 8, node->raw.text, static_cast<std::size_t>(std::min(r, node->raw_length)));
          }
          break;
      }
    }
    const std::vector<std::uint8_t> before = unformatted_numeric ? records : std::vector<std::uint8_t>{};
    SortLevelRecords(records.data(), n, positions.data(), primary, secondary, key_length, width);
    // Changed key bytes show that value order differs from the text order the nodes came in, as
    // when 10 stood before 9.
    if (unformatted_numeric && records != before && !descending &&
        (design->flags_a & design_flag_a::kLevelOrderRead) == 0 && record.reordered == 0) {
      record.reordered = 1;
    }
    std::vector<char*> text_scratch;
    std::vector<LevelValue> value_scratch;
    Permute(record.level_texts, positions.data(), n, text_scratch);
    Permute(record.level_values, positions.data(), n, value_scratch);
  }

  // Reference level.
  if (record.reference == kReferenceFirst) {
    record.reference = 0;
  } else if (record.reference == kReferenceLast) {
    record.reference = n - 1;
  } else if (record.reference == kReferenceByText) {
    const char* text = record.reference_text != nullptr ? record.reference_text : "";
    const int length = TrimmedTextLength(text, static_cast<int>(std::strlen(text)));
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i) {
      const int level_length = TrimmedTextLength(record.level_texts[i], record.formatted_width);
      if (level_length == length &&
          std::memcmp(record.level_texts[i], text, static_cast<std::size_t>(length)) == 0) {
        found = i;
      }
    }
    if (found < 0) {
      const nuv::VariableAttributes* v = record.variable;
      findings.Add(
          messages::kReferenceNotFound,
          MessageText{v != nullptr ? static_cast<int>(v->name_length) : 0, v != nullptr ? v->name : ""});
      return completion::kRejectedStatement;
    }
    record.reference = found;
  }
  // Rotates the reference level to the end: A B C D with ref 1 becomes A C D B with ref 3. This
  // must precede the coding matrix, whose rows follow the final order.
  if ((design->flags_a & design_flag_a::kReducedColumns) == 0 && record.reference != n - 1 &&
      record.keep_level_order == 0 && n > 0) {
    const int ref = record.reference;
    char* text = record.level_texts[ref];
    const LevelValue value = record.level_values[ref];
    for (int i = ref; i < n - 1; ++i) {
      record.level_texts[i] = record.level_texts[i + 1];
      record.level_values[i] = record.level_values[i + 1];
    }
    record.level_texts[n - 1] = text;
    record.level_values[n - 1] = value;
    record.reference = n - 1;
  }
  return BuildCodingMatrix(pool, record, n, findings);
}

// Copies the tree's texts and values into pool arrays, has SortClassLevels order them and then
// builds the look-up copy. The count is returned even when *step_end_code is nonzero, so the
// caller must check that code.
int CollectClassLevels(nuv::HostPool* pool, LevelizePass* pass, DesignDescription* design, int k,
                       std::int32_t* step_end_code, Findings& findings) {
  KESTREL_ASSERT(pass != nullptr && design != nullptr && k >= 0 && k < design->class_count);
  DesignVariable& record = design->classes[k];
  const int n = pass->level_counts[k];
  // After this call the nodes form a chain through left, which the loop follows. The chain must
  // hold at least level_counts[k] nodes, as the copy below indexes that many.
  HostTreePrepareWalk(&pass->level_trees[k]);
  std::vector<LevelNode*> nodes;
  nodes.reserve(static_cast<std::size_t>(n));
  for (auto* node = static_cast<LevelNode*>(pass->level_trees[k]); node != nullptr; node = node->left) {
    nodes.push_back(node);
  }
  const int w = record.formatted_width;
  record.level_texts = PoolArray<char*>(pool, n);
  record.sorted_texts = PoolArray<char*>(pool, n);
  record.sorted_indexes = PoolArray<std::int32_t>(pool, n);
  record.level_values = PoolArray<LevelValue>(pool, n);
  for (int i = 0; i < n; ++i) {
    char* text = PoolArray<char>(pool, w + 1);
    std::memset(text, ' ', static_cast<std::size_t>(w));
    std::memcpy(text, nodes[static_cast<std::size_t>(i)]->key, static_cast<std::size_t>(w));
    if (record.keep_leading_blanks == 0) JustifyText(text, w, 'l');
    record.level_texts[i] = text;
    const LevelNode* node = nodes[static_cast<std::size_t>(i)];
    if (record.variable != nullptr && record.variable->type == nuv::kVariableCharacter) {
      record.level_values[i].text = PoolText(pool, node->raw.text, node->raw_length);
      record.level_values[i].length = node->raw_length;
    } else {
      record.level_values[i].number = node->raw.number;
    }
  }
  record.level_count = n;
  *step_end_code = SortClassLevels(pool, design, k, nodes.data(), n, findings);
  // The text-sorted copy that ClassLevelIndex searches.
  for (int i = 0; i < n; ++i) {
    record.sorted_texts[i] = record.level_texts[i];
    record.sorted_indexes[i] = i;
  }
  // Runs after SortClassLevels, since the indexes must name final level positions. Levels Low,
  // Mid, High give sorted texts High, Low, Mid with indexes 2, 0, 1.
  for (int gap = n / 2; gap > 0; gap /= 2) {
    for (int i = gap; i < n; ++i) {
      for (int j = i; j >= gap && std::memcmp(record.sorted_texts[j - gap], record.sorted_texts[j],
                                              static_cast<std::size_t>(w)) > 0;
           j -= gap) {
        std::swap(record.sorted_texts[j - gap], record.sorted_texts[j]);
        std::swap(record.sorted_indexes[j - gap], record.sorted_indexes[j]);
      }
    }
  }
  return n;
}

}  // namespace kestrel
