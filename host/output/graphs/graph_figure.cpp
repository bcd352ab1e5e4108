/*
 * Gives each kind of graph series a fixed lower-case name.
 */
#include "host/output/graphs/graph_figure.h"

namespace nuvhost::graphs {

const char* SeriesKindName(SeriesKind kind) {
  switch (kind) {
    case SeriesKind::Points:
      return "points";
    case SeriesKind::Line:
      return "line";
    case SeriesKind::Needles:
      return "needles";
    case SeriesKind::Bars:
      return "bars";
    case SeriesKind::Band:
      return "band";
    case SeriesKind::ReferenceY:
      return "reference_y";
    case SeriesKind::ReferenceX:
      return "reference_x";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "points";
}

}  // namespace nuvhost::graphs
