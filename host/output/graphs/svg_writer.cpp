/*
 * Turns a figure into the text of one SVG element, building it front to back in a string stream.
 * RenderSvg writes the title band, splits the rest into a grid and calls DrawCell for each cell.
 * DrawCell works in a fixed order: legend layout, because it takes height from the plot; data
 * range; ticks; then the marks, which DrawSeries places through the cell's Frame. Later elements
 * paint over earlier ones, so the writing order is also the stacking order. Labels and names pass
 * through EscapeMarkup on their way into the markup.
 */
#include "host/output/graphs/svg_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

#include "host/core/markup_text.h"
#include "host/output/graphs/graph_statistics.h"

namespace nuvhost::graphs {

namespace {

// Pixels added above the cells, not taken from them. The title's baseline at 18 lies inside the
// first 26, the subtitle's at 36 inside the 42 that both bands make together.
constexpr int kTitleBand = 26;
constexpr int kSubtitleBand = 16;
// Space around the plot inside a cell: the left margin holds the y tick labels and the turned y
// label, the top one the cell's title, the bottom one the x tick labels and the x label. DrawCell
// places these texts with offsets of its own, so a smaller margin needs those checked too.
constexpr double kLeftMargin = 58;
constexpr double kRightMargin = 14;
constexpr double kTopMargin = 24;
constexpr double kBottomMargin = 38;
constexpr int kWantedTicks = 5;
// Bounds the loop in NiceTicks whatever rounding does to its end test.
constexpr int kMostTicks = 50;
constexpr int kMostTickDecimals = 6;
constexpr const char* kFont = "DejaVu Sans, Helvetica, Arial, sans-serif";
constexpr const char* kPointColour = "#1f4e99";
constexpr const char* kLineColour = "#b03a2e";
constexpr const char* kSecondLineColour = "#2e7d32";
constexpr const char* kBandColour = "#c6d5ec";
constexpr const char* kBarColour = "#9ebbe0";
constexpr const char* kReferenceColour = "#6b6b6b";
constexpr const char* kGridColour = "#e4e4e4";
// Above this many points a scatter is drawn with smaller, fainter dots.
constexpr std::size_t kManyPoints = 1000;
// The legend: one line of entries per kLegendLine pixels under the axis
// label, each a swatch of the mark and its text.
constexpr double kLegendLine = 13;
constexpr double kLegendSwatch = 16;
constexpr double kLegendGap = 4;
constexpr double kLegendSpacing = 12;
constexpr double kLegendCharacterWidth = 5.5;  // the average of a sans-serif font at font-size 10
constexpr double kLegendPadding = 6;           // between the legend and the next cell
// The arrowhead that marks a needle cut at the frame.
constexpr double kClipArrow = 7;

// Formats to a tenth of a pixel and drops a trailing ".0" to keep the markup short: 12.34 gives
// "12.3" and 12.0 gives "12". A small negative such as -0.04 prints as "-0.0", is cut to "-0" and
// comes back as "0".
std::string SvgCoordinate(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s == "-0" ? "0" : s;
}

// A whole pixel: the dots of a dense scatter are 2.5 pixels wide, so a
// tenth of a pixel would only make the page heavier.
std::string WholePixel(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", v);
  return std::string(text) == "-0" ? "0" : text;
}

// The span of the values seen so far. It starts inverted, so the first value added sets both ends
// and Empty can tell that none came. Absent values leave it unchanged.
struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void Add(double v) {
    if (IsAbsent(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // Written as a negation so that a NaN end counts as empty as well.
  bool Empty() const { return !(low <= high); }
  // Gives the range a width above zero, because Frame divides by high - low. Without data it
  // becomes 0 to 1; a single value gets a tenth of itself on each side, so 50 becomes 45 to 55; a
  // lone 0, whose tenth would be nothing, becomes -1 to 1.
  void Settle() {
    if (Empty()) {
      low = 0;
      high = 1;
    } else if (low == high) {
      const double pad = low == 0 ? 1 : std::fabs(low) * 0.1;
      low -= pad;
      high += pad;
    }
  }
};

// The plot rectangle in pixels together with the data ranges mapped onto it. Both ranges must be
// settled before X or Y is called, and changing them afterwards moves whatever is drawn next.
struct Frame {
  double left, top, width, height;
  Range x, y;
  double X(double v) const { return left + (v - x.low) / (x.high - x.low) * width; }
  // SVG's y grows downwards, so the value is taken off the bottom edge: with top 24 and height
  // 100, the low end lands at 124 and the high end at 24.
  double Y(double v) const { return top + height - (v - y.low) / (y.high - y.low) * height; }
};

// The share of the data's span left free above and below it: a reference
// line or a point at the extreme would otherwise lie on the frame and
// vanish into it.
constexpr double kRangePadding = 0.05;
// The share of the horizontal span left free beside needles.
constexpr double kNeedleSidePadding = 0.02;

// Widens the range by kRangePadding of its span on each side, except at a
// baseline of 0 that bars or needles stand on.
void Pad(Range& y, bool baseline) {
  const double pad = (y.high - y.low) * kRangePadding;
  // Data from 100 to 200 becomes 95 to 205, while bars from 0 to 200 become 0 to 210 and still
  // stand on the frame's bottom edge.
  if (!(baseline && y.low == 0)) y.low -= pad;
  if (!(baseline && y.high == 0)) y.high += pad;
}

// Collects the ranges from the cell's series, by what each kind stores in its vectors. Settle runs
// before Pad, since an empty range has no finite span to take a share of.
void Ranges(const GraphCell& cell, Range& x, Range& y) {
  bool needles = false, bars = false;
  for (const GraphSeries& s : cell.series) {
    // Such a series must not stretch the y axis, so only its x values count. Its needles may then
    // reach past the frame, and DrawSeries cuts them there.
    if (s.outside_scale) {
      for (double v : s.x) x.Add(v);
      continue;
    }
    switch (s.kind) {
      case SeriesKind::ReferenceY:
        for (double v : s.y) y.Add(v);
        break;
      case SeriesKind::ReferenceX:
        for (double v : s.x) x.Add(v);
        break;
      // Bars keep their left edges in x, their right edges in y2 and their heights in y, so y2
      // belongs to the horizontal range here, unlike in the default case. Zero is added because
      // the bars are drawn from it.
      case SeriesKind::Bars:
        for (double v : s.x) x.Add(v);
        for (double v : s.y2) x.Add(v);
        for (double v : s.y) y.Add(v);
        y.Add(0);
        bars = true;
        break;
      default:
        for (double v : s.x) x.Add(v);
        for (double v : s.y) y.Add(v);
        for (double v : s.y2) y.Add(v);
        needles = needles || s.kind == SeriesKind::Needles;
    }
  }
  if (needles) y.Add(0);
  x.Settle();
  y.Settle();
  Pad(y, needles || bars);
}

// A needle cut at the frame: an arrowhead at the edge pointing on, and
// the needle's value beside it.
void DrawClippedMark(std::ostringstream& out, const Frame& f, double x, double value) {
  // The caller passes only values outside the range, so one that is not above the high end is
  // below the low one.
  const bool above = value > f.y.high;
  const double edge = above ? f.top : f.top + f.height;
  // The tip sits one pixel inside the frame and the base of the triangle seven pixels further in.
  // With the frame's top at 24, the tip is at 25 and the base at 32, so the mark stays within the
  // plot.
  const double tip = above ? edge + 1 : edge - 1;
  const double back = above ? tip + kClipArrow : tip - kClipArrow;
  const double at = f.X(x);
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  out << "<g class=\"clipped\" fill=\"" << kPointColour << "\"><path d=\"M" << SvgCoordinate(at) << ' '
      << SvgCoordinate(tip) << 'L' << SvgCoordinate(at - kClipArrow / 2) << ' ' << SvgCoordinate(back) << 'L'
      << SvgCoordinate(at + kClipArrow / 2) << ' ' << SvgCoordinate(back) << "Z\"/><text x=\""
      << SvgCoordinate(at + kClipArrow) << "\" y=\"" << SvgCoordinate(above ? back + 2 : back)
      << "\" font-size=\"10\">" << text << " (off the scale)</text></g>\n";
}

void DrawSeries(std::ostringstream& out, const Frame& f, const GraphSeries& s) {
  switch (s.kind) {
    case SeriesKind::Points: {
      const bool many = s.x.size() > kManyPoints;
      // A cell of exactly 1000 points still gets the large dots and tenths of a pixel; from 1001
      // on, both the size and the rounding change.
      const auto at = many ? &WholePixel : &SvgCoordinate;
      out << "<path class=\"points\" fill=\"none\" stroke=\"" << kPointColour
          << "\" stroke-linecap=\"round\" "
          << "stroke-width=\"" << (many ? 2.5 : 4) << "\" stroke-opacity=\"" << (many ? 0.6 : 0.85)
          << "\" d=\"";
      for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
        if (IsAbsent(s.x[i]) || IsAbsent(s.y[i])) continue;
        // A zero-length stroke with a round cap shows as a dot as wide as the stroke. One path
        // thus holds the whole scatter, instead of one element per point.
        out << 'M' << at(f.X(s.x[i])) << ' ' << at(f.Y(s.y[i])) << "h0";
      }
      out << "\"/>\n";
      break;
    }
    case SeriesKind::Line: {
      out << "<path class=\"line\" data-series=\"" << EscapeMarkup(s.name) << "\" fill=\"none\" stroke=\""
          << (s.dashed ? kSecondLineColour : kLineColour) << "\" stroke-width=\"1.6\""
          << (s.dashed ? " stroke-dasharray=\"6 3\"" : "") << " d=\"";
      bool pen_down = false;
      for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
        if (IsAbsent(s.x[i]) || IsAbsent(s.y[i])) {
          // An absent value lifts the pen, so the next present point starts with M and the line
          // shows a gap rather than bridging it.
          pen_down = false;
          continue;
        }
        out << (pen_down ? 'L' : 'M') << SvgCoordinate(f.X(s.x[i])) << ' ' << SvgCoordinate(f.Y(s.y[i]));
        pen_down = true;
      }
      out << "\"/>\n";
      break;
    }
    case SeriesKind::Needles: {
      // Needles stand on 0 when the range holds it. A range that excludes 0, possible when the
      // needles are outside the scale, makes them stand on the nearer edge instead.
      const double base = f.Y(std::clamp(0.0, f.y.low, f.y.high));
      out << "<path class=\"needles\" data-series=\"" << EscapeMarkup(s.name) << "\" fill=\"none\" stroke=\""
          << kPointColour << "\" stroke-width=\"1.5\" d=\"";
      std::vector<std::size_t> clipped;
      for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
        if (IsAbsent(s.x[i]) || IsAbsent(s.y[i])) continue;
        const double value = std::clamp(s.y[i], f.y.low, f.y.high);
        // Clamping changes just the values beyond the range, so a difference means the needle was
        // cut. The indices are kept because the path's attribute is still open here; the
        // arrowheads can be written only after it is closed.
        if (value != s.y[i]) clipped.push_back(i);
        out << 'M' << SvgCoordinate(f.X(s.x[i])) << ' ' << SvgCoordinate(base) << 'V'
            << SvgCoordinate(f.Y(value));
      }
      out << "\"/>\n";
      for (std::size_t i : clipped) DrawClippedMark(out, f, s.x[i], s.y[i]);
      break;
    }
    case SeriesKind::Bars: {
      out << "<g class=\"bars\" fill=\"" << kBarColour << "\" stroke=\"" << kPointColour
          << "\" stroke-width=\"0.8\">";
      for (std::size_t i = 0; i < s.x.size() && i < s.y.size() && i < s.y2.size(); ++i) {
        const double left = f.X(s.x[i]), right = f.X(s.y2[i]), top = f.Y(s.y[i]), bottom = f.Y(0);
        out << "<rect x=\"" << SvgCoordinate(left) << "\" y=\"" << SvgCoordinate(top) << "\" width=\""
            << SvgCoordinate(std::max(right - left, 0.5)) << "\" height=\""
            << SvgCoordinate(std::max(bottom - top, 0.0)) << "\"/>";
      }
      out << "</g>\n";
      break;
    }
    case SeriesKind::Band: {
      if (s.x.empty()) break;
      out << "<path class=\"band\" fill=\"" << kBandColour << "\" stroke=\"none\" d=\"";
      // The outline runs left to right along y2 and returns right to left along y, so that closing
      // the path encloses the area between them.
      for (std::size_t i = 0; i < s.x.size(); ++i) {
        out << (i == 0 ? 'M' : 'L') << SvgCoordinate(f.X(s.x[i])) << ' ' << SvgCoordinate(f.Y(s.y2[i]));
      }
      // The test compares before it decrements, so the body still sees index 0 and the unsigned
      // counter is not used after it wraps.
      for (std::size_t i = s.x.size(); i-- > 0;) {
        out << 'L' << SvgCoordinate(f.X(s.x[i])) << ' ' << SvgCoordinate(f.Y(s.y[i]));
      }
      out << "Z\"/>\n";
      break;
    }
    case SeriesKind::ReferenceY:
      for (double v : s.y) {
        out << "<line class=\"reference\" x1=\"" << SvgCoordinate(f.left) << "\" x2=\""
            << SvgCoordinate(f.left + f.width) << "\" y1=\"" << SvgCoordinate(f.Y(v)) << "\" y2=\""
            << SvgCoordinate(f.Y(v)) << "\" stroke=\"" << kReferenceColour
            << "\" stroke-dasharray=\"4 3\"/>\n";
      }
      break;
    case SeriesKind::ReferenceX:
      for (double v : s.x) {
        out << "<line class=\"reference\" y1=\"" << SvgCoordinate(f.top) << "\" y2=\""
            << SvgCoordinate(f.top + f.height) << "\" x1=\"" << SvgCoordinate(f.X(v)) << "\" x2=\""
            << SvgCoordinate(f.X(v)) << "\" stroke=\"" << kReferenceColour
            << "\" stroke-dasharray=\"4 3\"/>\n";
      }
      break;
  }
}

// The kind of mark a series draws, as the legend and the page name it: the
// series kind's own name, both reference lines as one kind.
const char* MarkClass(SeriesKind kind) {
  if (kind == SeriesKind::ReferenceY || kind == SeriesKind::ReferenceX) return "reference";
  return SeriesKindName(kind);
}

// A legend text with the look of its mark. The width is an estimate, as no font is measured here,
// and both the line breaks and the centring rely on it.
struct LegendEntry {
  SeriesKind kind;
  bool dashed;
  std::string text;
  double width;  // estimated, swatch and text
};

// The characters of UTF-8 text (its bytes that do not continue a character).
std::size_t Characters(const std::string& text) {
  constexpr unsigned char kContinuationMask = 0xC0, kContinuation = 0x80;
  std::size_t count = 0;
  // The two top bits tell: "é" is the bytes C3 A9, of which C3 counts and A9, a continuation byte,
  // does not, giving one character.
  for (char ch : text) count += (static_cast<unsigned char>(ch) & kContinuationMask) != kContinuation;
  return count;
}

// One entry per legend text, in the order the series are drawn; none when
// the cell draws only one kind of mark (its axis label says what it is).
std::vector<LegendEntry> LegendEntries(const GraphCell& cell) {
  std::vector<LegendEntry> entries;
  std::vector<std::string> kinds;
  for (const GraphSeries& s : cell.series) {
    // Kinds are counted for each series, before repeated texts are dropped, so two kinds that
    // share one text still count as two.
    if (std::find(kinds.begin(), kinds.end(), MarkClass(s.kind)) == kinds.end())
      kinds.emplace_back(MarkClass(s.kind));
    const std::string& text = s.legend.empty() ? s.name : s.legend;
    // The first series with a text decides its swatch; later ones with the same text add nothing.
    if (std::none_of(entries.begin(), entries.end(), [&](const LegendEntry& e) { return e.text == text; })) {
      entries.push_back(
          {s.kind, s.dashed, text,
           kLegendSwatch + kLegendGap + kLegendCharacterWidth * static_cast<double>(Characters(text))});
    }
  }
  if (kinds.size() < 2) entries.clear();
  return entries;
}

// The entries laid out in lines no wider than `width`.
std::vector<std::vector<const LegendEntry*>> LegendLines(const std::vector<LegendEntry>& entries,
                                                         double width) {
  // The lines hold pointers into the entries, so the caller must keep that vector alive and
  // unchanged while it uses them.
  std::vector<std::vector<const LegendEntry*>> lines;
  double used = 0;
  for (const LegendEntry& entry : entries) {
    // With a width of 100 and entries of 36.5, two fill 85; a third would need 133.5 and opens a
    // new line. An entry wider than the whole width is not split: it gets a line and runs over.
    if (lines.empty() || (used + kLegendSpacing + entry.width > width && !lines.back().empty())) {
      lines.emplace_back();
      // Starts one gap below zero, because the first entry of a line has no gap before it and the
      // addition below includes one.
      used = -kLegendSpacing;
    }
    lines.back().push_back(&entry);
    used += kLegendSpacing + entry.width;
  }
  return lines;
}

// Repeats in small the colours and dashes that DrawSeries uses, so a change to a mark there has to
// be made here too. Points are shown as the large dot even when the plot uses the small one.
void DrawSwatch(std::ostringstream& out, SeriesKind kind, bool dashed, double x, double middle) {
  const std::string left = SvgCoordinate(x), right = SvgCoordinate(x + kLegendSwatch);
  const std::string y = SvgCoordinate(middle);
  switch (kind) {
    case SeriesKind::Points:
      out << "<path fill=\"none\" stroke=\"" << kPointColour
          << "\" stroke-linecap=\"round\" stroke-width=\"4\" d=\"M" << SvgCoordinate(x + kLegendSwatch / 2)
          << ' ' << y << "h0\"/>";
      break;
    case SeriesKind::Line:
      out << "<line x1=\"" << left << "\" x2=\"" << right << "\" y1=\"" << y << "\" y2=\"" << y
          << "\" stroke=\"" << (dashed ? kSecondLineColour : kLineColour) << "\" stroke-width=\"1.6\""
          << (dashed ? " stroke-dasharray=\"6 3\"" : "") << "/>";
      break;
    case SeriesKind::Needles:
      out << "<line x1=\"" << SvgCoordinate(x + kLegendSwatch / 2) << "\" x2=\""
          << SvgCoordinate(x + kLegendSwatch / 2) << "\" y1=\"" << SvgCoordinate(middle + 5) << "\" y2=\""
          << SvgCoordinate(middle - 5) << "\" stroke=\"" << kPointColour << "\" stroke-width=\"1.5\"/>";
      break;
    case SeriesKind::Bars:
    case SeriesKind::Band:
      out << "<rect x=\"" << left << "\" y=\"" << SvgCoordinate(middle - 4) << "\" width=\""
          << SvgCoordinate(kLegendSwatch) << "\" height=\"8\" fill=\""
          << (kind == SeriesKind::Bars ? kBarColour : kBandColour) << "\" stroke=\""
          << (kind == SeriesKind::Bars ? kPointColour : "none") << "\" stroke-width=\"0.8\"/>";
      break;
    case SeriesKind::ReferenceY:
    case SeriesKind::ReferenceX:
      out << "<line x1=\"" << left << "\" x2=\"" << right << "\" y1=\"" << y << "\" y2=\"" << y
          << "\" stroke=\"" << kReferenceColour << "\" stroke-dasharray=\"4 3\"/>";
      break;
  }
}

// The legend's lines, centred under the plot from `top` down.
void DrawLegend(std::ostringstream& out, const std::vector<std::vector<const LegendEntry*>>& lines,
                double centre, double top) {
  out << "<g class=\"legend\" font-size=\"10\" fill=\"#222\">";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // As in LegendLines, the negative start cancels the gap counted for the first entry, so n
    // entries have n - 1 gaps and the line is centred exactly by its estimated width.
    double width = -kLegendSpacing;
    for (const LegendEntry* entry : lines[k]) width += kLegendSpacing + entry->width;
    double x = centre - width / 2;
    const double middle = top + kLegendLine * (static_cast<double>(k) + 0.5);
    for (const LegendEntry* entry : lines[k]) {
      out << "<g class=\"legend-entry\" data-mark=\"" << MarkClass(entry->kind) << "\">";
      DrawSwatch(out, entry->kind, entry->dashed, x, middle);
      // Text is placed by its baseline, so it is lowered 3.5 pixels to look centred on the swatch.
      out << "<text x=\"" << SvgCoordinate(x + kLegendSwatch + kLegendGap) << "\" y=\""
          << SvgCoordinate(middle + 3.5) << "\">" << EscapeMarkup(entry->text) << "</text></g>";
      x += entry->width + kLegendSpacing;
    }
  }
  out << "</g>\n";
}

void DrawCell(std::ostringstream& out, const GraphCell& cell, double left, double top, double width,
              double height) {
  // The entries live in this local for the whole function because legend_lines points into them.
  const std::vector<LegendEntry> legend = LegendEntries(cell);
  const auto legend_lines = LegendLines(legend, width - kLeftMargin - kRightMargin);
  // Two legend lines take 2 * 13 + 6 = 32 pixels, which come off the plot's height and not off the
  // cell's, so neighbouring cells keep their places.
  const double legend_height = legend_lines.empty()
                                   ? 0
                                   : kLegendLine * static_cast<double>(legend_lines.size()) + kLegendPadding;
  // A cell of 400 by 300 without a legend leaves a plot of 328 by 238. The ranges start empty and
  // are filled next.
  Frame f{left + kLeftMargin,
          top + kTopMargin,
          width - kLeftMargin - kRightMargin,
          height - kTopMargin - kBottomMargin - legend_height,
          {},
          {}};
  Ranges(cell, f.x, f.y);
  const std::vector<double> xticks = NiceTicks(f.x.low, f.x.high, kWantedTicks);
  const std::vector<double> yticks = NiceTicks(f.y.low, f.y.high, kWantedTicks);
  // Widens the frame to the outermost ticks, so their labels lie on it: ticks of 0 to 60 for data
  // from 3 to 47 make the axis 0 to 60. NiceTicks returns at least one value, which front and back
  // depend on. This must come before drawing, since the needles are clipped against the final y
  // range.
  f.x.low = std::min(f.x.low, xticks.front());
  f.x.high = std::max(f.x.high, xticks.back());
  f.y.low = std::min(f.y.low, yticks.front());
  f.y.high = std::max(f.y.high, yticks.back());
  // A needle at the first or last tick (lag 0, observation 1) would be
  // drawn on the frame's side and lost in it.
  if (std::any_of(cell.series.begin(), cell.series.end(),
                  [](const GraphSeries& s) { return s.kind == SeriesKind::Needles; })) {
    // Applied after the ticks are chosen, so the labels stay at round values while the frame
    // reaches past them: 0 to 20 becomes -0.4 to 20.4.
    const double pad = (f.x.high - f.x.low) * kNeedleSidePadding;
    f.x.low -= pad;
    f.x.high += pad;
  }
  out << "<g class=\"cell\">\n";
  out << "<text x=\"" << SvgCoordinate(left + width / 2) << "\" y=\"" << SvgCoordinate(top + 15)
      << "\" text-anchor=\"middle\" font-weight=\"bold\" font-size=\"12\">" << EscapeMarkup(cell.title)
      << "</text>\n";
  out << "<g stroke=\"" << kGridColour << "\">";
  // TickLabel needs the spacing to choose its decimals; a lone tick has none, so 1 stands in.
  const double xstep = xticks.size() > 1 ? xticks[1] - xticks[0] : 1;
  const double ystep = yticks.size() > 1 ? yticks[1] - yticks[0] : 1;
  // Grid lines come first so that the series cover them, and the frame follows the series so that
  // its outline stays whole where marks touch it.
  for (double v : yticks) {
    out << "<line x1=\"" << SvgCoordinate(f.left) << "\" x2=\"" << SvgCoordinate(f.left + f.width)
        << "\" y1=\"" << SvgCoordinate(f.Y(v)) << "\" y2=\"" << SvgCoordinate(f.Y(v)) << "\"/>";
  }
  out << "</g>\n";
  for (const GraphSeries& s : cell.series) DrawSeries(out, f, s);
  out << "<rect class=\"frame\" x=\"" << SvgCoordinate(f.left) << "\" y=\"" << SvgCoordinate(f.top)
      << "\" width=\"" << SvgCoordinate(f.width) << "\" height=\"" << SvgCoordinate(f.height)
      << "\" fill=\"none\" stroke=\"#333\"/>\n";
  out << "<g class=\"x-ticks\" font-size=\"10\" fill=\"#222\">";
  for (double v : xticks) {
    out << "<text x=\"" << SvgCoordinate(f.X(v)) << "\" y=\"" << SvgCoordinate(f.top + f.height + 13)
        << "\" text-anchor=\"middle\">" << EscapeMarkup(TickLabel(v, xstep)) << "</text>";
  }
  out << "</g>\n<g class=\"y-ticks\" font-size=\"10\" fill=\"#222\">";
  for (double v : yticks) {
    out << "<text x=\"" << SvgCoordinate(f.left - 4) << "\" y=\"" << SvgCoordinate(f.Y(v) + 3.5)
        << "\" text-anchor=\"end\">" << EscapeMarkup(TickLabel(v, ystep)) << "</text>";
  }
  out << "</g>\n";
  out << "<text x=\"" << SvgCoordinate(f.left + f.width / 2) << "\" y=\""
      << SvgCoordinate(top + height - 8 - legend_height) << "\" text-anchor=\"middle\" font-size=\"11\">"
      << EscapeMarkup(cell.x_label) << "</text>\n";
  if (!legend_lines.empty())
    DrawLegend(out, legend_lines, f.left + f.width / 2, top + height - legend_height);
  out << "<text transform=\"translate(" << SvgCoordinate(left + 13) << ' '
      << SvgCoordinate(f.top + f.height / 2) << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"11\">"
      << EscapeMarkup(cell.y_label) << "</text>\n";
  out << "</g>\n";
}

}  // namespace

std::vector<double> NiceTicks(double low, double high, int wanted) {
  // The negated test also catches NaN ends. With no span to divide, the single value is returned.
  if (!(high > low)) return {low};
  // Rounds the ideal spacing up to 1, 2, 2.5, 5 or 10 times a power of ten. For 3 to 47 and five
  // ticks, raw is 11, magnitude 10 and fraction 1.1, so the step is 20. Rounding up keeps the
  // count near the wanted one, and the max avoids dividing by zero when one tick is wanted.
  const double raw = (high - low) / std::max(wanted - 1, 1);
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / magnitude;
  const double step = (fraction <= 1     ? 1
                       : fraction <= 2   ? 2
                       : fraction <= 2.5 ? 2.5
                       : fraction <= 5   ? 5
                                         : 10) *
                      magnitude;
  std::vector<double> ticks;
  // Starts at the multiple of the step at or below low: 3 with a step of 20 starts at 0, and the
  // loop then gives 0, 20, 40 and 60.
  const double first = std::floor(low / step) * step;
  // Up to the first tick at or beyond the high end.
  for (int k = 0; k < kMostTicks; ++k) {
    const double v = first + k * step;
    // Floating-point steps can miss zero by a tiny amount, which would give a label such as
    // "-0.0"; anything that close becomes exactly 0.
    ticks.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    // The tolerance accepts a tick that falls short of high through rounding alone, so no extra
    // one is added after it.
    if (v >= high - step * 1e-9) break;
  }
  if (ticks.size() < 2) ticks.push_back(first + step);
  return ticks;
}

std::string TickLabel(double value, double step) {
  char text[32];
  // The larger of the value and the step decides, so the 0 on an axis of ordinary size is
  // formatted like its neighbours: with a step of 0.25 it reads "0.00". A value of 1500000 reads
  // "1.5e+06".
  const double magnitude = std::max(std::fabs(value), std::fabs(step));
  if (magnitude >= 1e6 || (magnitude < 1e-3 && magnitude > 0)) {
    std::snprintf(text, sizeof text, "%.3g", value);
  } else {
    // As many decimals as the step needs (0.025 needs three).
    int decimals = 0;
    // Multiplies the step by ten until it is whole within rounding error: 0.025, 0.25, 2.5, 25
    // gives three decimals, so 0.1 on that axis reads "0.100". The limit ends the search for steps
    // such as a third.
    for (double scaled = std::fabs(step); decimals < kMostTickDecimals; scaled *= 10, ++decimals) {
      if (std::fabs(scaled - std::round(scaled)) < 1e-9 * std::max(scaled, 1.0)) break;
    }
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
  }
  return text;
}

std::string RenderSvg(const GraphFigure& figure) {
  std::ostringstream out;
  const int top_band = kTitleBand + (figure.subtitle.empty() ? 0 : kSubtitleBand);
  // The figure's height covers the cells alone. A height of 400 with a subtitle gives an image of
  // 442, and the cells start at 42.
  const int height = figure.height + top_band;
  out << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"graph\" viewBox=\"0 0 " << figure.width << ' '
      << height << "\" width=\"" << figure.width << "\" height=\"" << height << "\" font-family=\"" << kFont
      << "\" role=\"img\" aria-label=\"" << EscapeMarkup(figure.title) << "\">\n";
  out << "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  out << "<text x=\"" << figure.width / 2
      << "\" y=\"18\" text-anchor=\"middle\" font-size=\"15\" font-weight=\"bold\">"
      << EscapeMarkup(figure.title) << "</text>\n";
  if (!figure.subtitle.empty()) {
    out << "<text x=\"" << figure.width / 2 << "\" y=\"36\" text-anchor=\"middle\" font-size=\"12\">"
        << EscapeMarkup(figure.subtitle) << "</text>\n";
  }
  // The message is centred in the cell area and does not replace the cells; any the figure has are
  // still drawn, over it.
  if (!figure.problem.empty()) {
    out << "<text x=\"" << figure.width / 2 << "\" y=\"" << top_band + figure.height / 2
        << "\" text-anchor=\"middle\" font-size=\"12\">" << EscapeMarkup(figure.problem) << "</text>\n";
  }
  // A count of 0 rows or columns is treated as 1, here and in the index arithmetic below, to avoid
  // dividing by zero.
  const double cell_width = static_cast<double>(figure.width) / std::max(figure.columns, 1);
  const double cell_height = static_cast<double>(figure.height) / std::max(figure.rows, 1);
  for (std::size_t k = 0; k < figure.cells.size(); ++k) {
    // Cells fill the grid row by row: with two columns, cell 3 goes to column 1 of row 1, both
    // counted from 0.
    const auto column = static_cast<double>(static_cast<int>(k) % std::max(figure.columns, 1));
    const auto row = static_cast<double>(static_cast<int>(k) / std::max(figure.columns, 1));
    DrawCell(out, figure.cells[k], column * cell_width, top_band + row * cell_height, cell_width,
             cell_height);
  }
  out << "</svg>\n";
  return out.str();
}

}  // namespace nuvhost::graphs
