/*
 * Turns a Chart description into one standalone SVG string. Render first decides whether any
 * series has more than kPointLimit points; if so it copies the chart and thins every series by one
 * shared stride. It then hands the chart to a Writer, which appends elements to a single buffer in
 * a fixed order: frame and title, legend, layout, grid, bands, reference lines, marks, series,
 * axes and the foot note. Layout must run before any drawing, because X and Y read the scales and
 * plot edges it sets. All text passes through Escape and every coordinate through FormatNumber.
 */
#include "report/svg_chart.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <tuple>
#include <utility>

#include "record/utf8.h"

namespace svg {

namespace {

// Series without a colour of their own take these in turn; a seventh such series wraps back to the
// first.
constexpr const char* kPalette[] = {"#1f77b4", "#d62728", "#2ca02c",
                                    "#ff7f0e", "#9467bd", "#8c564b"};
constexpr const char* kBandColour = "#2ca02c";
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr const char* kLineColour = "#444";
constexpr int kFontSize = 11;
constexpr int kTitleSize = 13;
// The average width of an 11-pixel sans-serif character: enough to keep labels apart without
// measuring text, which only the browser can do.
constexpr double kCharWidth = 6.2;
constexpr double kLegendRow = 16;
constexpr double kTitleBand = 28;
constexpr double kAxisLabelBand = 22;
// Below the plot, x tick labels sit at bottom_ + 15 and the axis label at height - 8, which is
// bottom_ + 32.
constexpr double kBottomMargin = 40;
constexpr double kMarkerSize = 4;
constexpr double kInset = 6;
// Tick steps below this many pixels crowd the labels.
constexpr double kMinYTickSpacing = 36;
// Extra horizontal room that FittedScale demands between neighbouring x tick labels.
constexpr double kLabelGap = 10;

// A coordinate in pixels: a tenth of a pixel is finer than any screen shows.
std::string Px(double value) {
  return FormatNumber(value, 1);
}

// The smallest of 1, 2, 5 times a power of ten that is at least `raw`.
double NiceStep(double raw) {
  // Example: raw 0.37 gives power 0.1 and fraction 3.7, so the step is 5 x 0.1 = 0.5. Raw 20 gives
  // fraction 2 and a step of exactly 20. Raw must be positive: NiceScale and TimeScale widen a
  // single-value range before dividing, so it is.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double fraction = raw / power;
  const double nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
  return nice * power;
}

// The calendar date of a day counted from 1970-01-01 (proleptic Gregorian), without the C
// library's time zone and locale.
struct Date {
  long long year;
  int month, day;
};

// Eras are 400 years, each 146097 days, so the cycle repeats exactly; negative day counts round
// the era down. Computed years begin in March (shifted 0 is March), which is why January and
// February add one to the year. Trace of day 0: days 719468, era 4, dayOfEra 135080, yearOfEra
// 369, dayOfYear 306, shifted 10, giving day 1 of month 1 in 1600 + 369 + 1 = 1970.
Date DateOfDay(long long days) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long shifted = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  return {era * 400 + yearOfEra + (month <= 2), month, day};
}

constexpr double kDay = 86400;

// The rounded seconds split into a day number, rounded toward minus infinity, and the seconds
// within that day, so inDay always stays in 0 to 86399. For example, -1 s gives day -1 and inDay
// 86399, which is 23:59:59 on 1969-12-31. The scale's step picks the form: a date for steps of a
// day or more, seconds for steps under a minute, and otherwise hours and minutes, with month and
// day added unless the whole scale lies in one calendar day.
std::string TimeLabel(double seconds, const Scale& scale) {
  const long long whole = std::llround(seconds);
  const long long days = whole >= 0 ? whole / 86400 : -((-whole + 86399) / 86400);
  const long long inDay = whole - days * 86400;
  const Date date = DateOfDay(days);
  char text[48];
  if (scale.step >= kDay) {
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", date.year, date.month, date.day);
  } else {
    const int hour = static_cast<int>(inDay / 3600), minute = static_cast<int>(inDay / 60 % 60);
    // The 1e-9 lets a scale that ends exactly at midnight count as the day before. Min 0 and max
    // 86400 both fall in day 0, so their labels drop the date.
    const bool oneDay = std::floor(scale.min / kDay) == std::floor(scale.max / kDay - 1e-9);
    if (scale.step < 60)
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute,
                    static_cast<int>(inDay % 60));
    else if (oneDay)
      std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
    else
      std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", date.month, date.day, hour, minute);
  }
  return text;
}

}  // namespace

// Hex labels round to the nearest integer and write its magnitude with at least three upper-case
// digits, putting a minus sign in front of negatives: 66.4 gives 0x042 and -10 gives -0x00A.
std::string TickLabel(double value, const Scale& scale, TickFormat format) {
  if (format == TickFormat::kTime) return TimeLabel(value, scale);
  if (format == TickFormat::kDecimal) return FormatNumber(value, scale.decimals);
  char text[32];
  const long rounded = std::lround(value);
  std::snprintf(text, sizeof text, "%s0x%03lX", rounded < 0 ? "-" : "",
                static_cast<unsigned long>(rounded < 0 ? -rounded : rounded));
  return text;
}

namespace {

// The estimate counts bytes, so a label with multi-byte UTF-8 characters is taken as wider than it
// is. For example, "1.5" is 3 x 6.2 = 18.6 px.
double WidestLabel(const Scale& scale, TickFormat format) {
  size_t widest = 0;
  for (double tick : scale.ticks)
    widest = std::max(widest, TickLabel(tick, scale, format).size());
  return static_cast<double>(widest) * kCharWidth;
}

bool Finite(const Point& point) {
  return std::isfinite(point.x) && std::isfinite(point.y);
}

bool HasPoints(const Series& series) {
  return std::any_of(series.points.begin(), series.points.end(), Finite);
}

// The values drawn against one axis.
struct Extent {
  // An empty extent has low above high. Add skips non-finite values, so callers test low > high to
  // learn that nothing finite was added.
  double low = INFINITY;
  double high = -INFINITY;
  void Add(double value) {
    if (!std::isfinite(value)) return;
    low = std::min(low, value);
    high = std::max(high, value);
  }
};

// The extent is a copy, so an axis's include values widen only this scale. An axis with nothing
// finite falls back to 0 to 1.
Scale ScaleOf(Extent extent, const Axis& axis, int targetTicks) {
  for (double value : axis.include)
    extent.Add(value);
  if (extent.low > extent.high) extent = {0, 1};
  if (axis.format == TickFormat::kTime) return TimeScale(extent.low, extent.high, targetTicks);
  return NiceScale(extent.low, extent.high, axis.integer, targetTicks);
}

// The most ticks that leave room for their labels along `length` pixels.
Scale FittedScale(const Extent& extent, const Axis& axis, double length, bool labelsSideBySide) {
  // Tries targets from 10 down to 2 and keeps the first scale whose tick spacing leaves room. For
  // x the room is the widest label plus kLabelGap; for y it is kMinYTickSpacing. Example: a scale
  // with 6 ticks over 200 px spaces them 40 px apart and passes, while 11 ticks give 20 px and
  // fail. At target 2 the scale is taken whatever its spacing, so the loop always returns.
  for (int target = 10;; --target) {
    Scale scale = ScaleOf(extent, axis, target);
    const double room =
        labelsSideBySide ? WidestLabel(scale, axis.format) + kLabelGap : kMinYTickSpacing;
    // Stepped always yields at least one tick; with a single tick the divisor is held at 1 instead
    // of 0.
    const double spacing = length / std::max<double>(1, scale.ticks.size() - 1);
    if (spacing >= room || target == 2) return scale;
  }
}

// Builds one SVG document in out_ from a chart it holds by reference, so the chart must outlive
// the Writer. Render should run once per Writer: Open appends one colour per series each time, and
// Close moves out_ away.
class Writer {
 public:
  // `note`: said at the chart's foot (that its points were thinned).
  Writer(const Chart& chart, std::string note) : chart_(chart), note_(std::move(note)) {}

  std::string Render() {
    Open();
    // When no series has a finite point, only the frame, title and emptyNote are written. The
    // legend, scales, axes, bands, lines and marks are all left out.
    const bool hasData = std::any_of(chart_.series.begin(), chart_.series.end(), HasPoints);
    if (!hasData) {
      Text(chart_.width / 2.0, chart_.height / 2.0, chart_.emptyNote,
           "class=\"note\" text-anchor=\"middle\" fill=\"#666\"");
      return Close();
    }
    // The legend goes first because its row count pushes the plot's top down. Bands, lines and
    // marks are painted before the series, and the axes after them, since later SVG elements paint
    // over earlier ones.
    const double legendRows = Legend();
    Layout(legendRows);
    Grid();
    for (const Band& band : chart_.bands)
      DrawBand(band);
    for (const ReferenceLine& line : chart_.lines)
      DrawLine(line);
    for (const Mark& mark : chart_.marks)
      DrawMark(mark);
    for (size_t i = 0; i < chart_.series.size(); ++i)
      DrawSeries(chart_.series[i], colours_[i]);
    Axes();
    // An unthinned chart passes an empty note, and Text writes nothing for empty text.
    Text(8, chart_.height - 6.0, note_, "class=\"thinned\" font-size=\"10\" fill=\"#666\"");
    return Close();
  }

 private:
  void Open() {
    const std::string w = std::to_string(chart_.width), h = std::to_string(chart_.height);
    // The title is escaped once and used for both the aria-label attribute and the title element.
    const std::string title = Escape(chart_.title);
    out_ += "<svg class=\"chart\" width=\"" + w + "\" height=\"" + h + "\" viewBox=\"0 0 " + w +
            " " + h + "\" role=\"img\" aria-label=\"" + title +
            "\" font-family=\"sans-serif\" font-size=\"" + std::to_string(kFontSize) + "\">\n";
    out_ += "<title>" + title + "</title>\n";
    // The frame is inset half a pixel and one pixel smaller, so its default one-pixel stroke stays
    // within the canvas.
    out_ += "<rect x=\"0.5\" y=\"0.5\" width=\"" + std::to_string(chart_.width - 1) +
            "\" height=\"" + std::to_string(chart_.height - 1) +
            "\" fill=\"#fff\" stroke=\"#ccc\"/>\n";
    Text(chart_.width / 2.0, 18, chart_.title,
         "class=\"title\" text-anchor=\"middle\" font-weight=\"bold\" font-size=\"" +
             std::to_string(kTitleSize) + "\"");
    // Only series without a colour advance the palette index, so a series with its own colour uses
    // up no palette entry.
    size_t next = 0;
    for (const Series& series : chart_.series)
      colours_.push_back(series.colour.empty() ? kPalette[next++ % std::size(kPalette)]
                                               : series.colour);
  }

  std::string Close() { return std::move(out_) + "</svg>\n"; }

  // The legend in rows under the title; returns the number of rows.
  double Legend() {
    constexpr double kSwatch = 22, kItemGap = 14, kSide = 10;
    double x = kSide, row = 0;
    for (size_t i = 0; i < chart_.series.size(); ++i) {
      const Series& series = chart_.series[i];
      if (series.name.empty()) continue;
      const double width = kSwatch + static_cast<double>(series.name.size()) * kCharWidth;
      // An item wraps to a new row when it would cross the right margin, but never when it is the
      // first in its row. A single over-long name therefore gets a row to itself instead of
      // leaving an empty row.
      if (x > kSide && x + width > chart_.width - kSide) {
        x = kSide;
        ++row;
      }
      const double y = kTitleBand + row * kLegendRow;
      out_ += "<g class=\"legend\">";
      if (series.style == Style::kBars) {
        out_ += "<rect x=\"" + Px(x) + "\" y=\"" + Px(y - 5) + "\" width=\"16\" height=\"10\"" +
                " fill=\"" + Escape(colours_[i]) + "\"/>";
      } else {
        // Line styles show a short stroke, point styles a marker, and line-with-points styles
        // both.
        if (series.style != Style::kPoints)
          out_ += "<line x1=\"" + Px(x) + "\" x2=\"" + Px(x + 16) + "\" y1=\"" + Px(y) +
                  "\" y2=\"" + Px(y) + "\" stroke=\"" + Escape(colours_[i]) +
                  "\" stroke-width=\"1.5\"/>";
        if (series.style != Style::kLine)
          DrawMarker(series.marker, x + 8, y, colours_[i], series.hollow);
      }
      Text(x + kSwatch, y + 4, series.name, "");
      out_ += "</g>\n";
      x += width + kItemGap;
    }
    // x back at kSide means nothing was placed in the current row, so that row is not counted.
    // With no named series the result is 0 rows.
    return x > kSide ? row + 1 : row;
  }

  // Gathers every drawn value into x and y extents so the scales cover them all. Bars add half
  // their width on each side in x and add y = 0; bands and reference lines add to y, and marks add
  // to x. The y scale is fitted first because its widest label sets left_, and the x scale depends
  // on left_.
  void Layout(double legendRows) {
    Extent x, y;
    for (const Series& series : chart_.series) {
      for (const Point& point : series.points) {
        if (!Finite(point)) continue;
        const double half = series.style == Style::kBars ? series.barWidth / 2 : 0;
        x.Add(point.x - half);
        x.Add(point.x + half);
        y.Add(point.y);
        if (series.style == Style::kBars) y.Add(0);
      }
    }
    for (const ReferenceLine& line : chart_.lines)
      y.Add(line.y);
    for (const Mark& mark : chart_.marks)
      x.Add(mark.x);
    for (const Band& band : chart_.bands) {
      y.Add(band.low);
      y.Add(band.high);
    }
    top_ = kTitleBand + legendRows * kLegendRow + 4;
    bottom_ = chart_.height - kBottomMargin;
    y_ = FittedScale(y, chart_.y, bottom_ - top_, false);
    left_ = kAxisLabelBand + WidestLabel(y_, chart_.y.format) + 8;
    right_ = chart_.width - 16.0;
    x_ = FittedScale(x, chart_.x, right_ - left_, true);
    // Room for half of the last x tick's label, which is centred on its tick.
    const double overhang = WidestLabel(x_, chart_.x.format) / 2 + 4;
    if (overhang > chart_.width - right_) {
      right_ = chart_.width - overhang;
      x_ = FittedScale(x, chart_.x, right_ - left_, true);
    }
  }

  // Values map into the plot area less an inset, so that a marker on the range's end is whole.
  double X(double value) const {
    // Example: with left_ 60, right_ 444 and a scale of 0 to 10, the value 5 maps to 60 + 6 + 0.5
    // x 372 = 252.
    return left_ + kInset + (value - x_.min) / (x_.max - x_.min) * (Width() - 2 * kInset);
  }
  double Y(double value) const {
    // SVG y grows downward, so higher values are measured up from the bottom edge.
    return bottom_ - kInset - (value - y_.min) / (y_.max - y_.min) * (bottom_ - top_ - 2 * kInset);
  }
  double Width() const { return right_ - left_; }

  void Grid() {
    out_ += "<g class=\"grid\" stroke=\"#e6e6e6\">";
    for (double tick : y_.ticks)
      HorizontalLine(Y(tick), "");
    out_ += "</g>\n";
  }

  void HorizontalLine(double y, const std::string& attributes) {
    out_ += "<line x1=\"" + Px(left_) + "\" x2=\"" + Px(right_) + "\" y1=\"" + Px(y) + "\" y2=\"" +
            Px(y) + "\"" + attributes + "/>";
  }

  // The edges are drawn too, so that a band a few counts wide on a scale of hundreds still shows
  // as one.
  void DrawBand(const Band& band) {
    // Y reverses order, so the larger bound gives the upper pixel. This lets low and high arrive
    // in either order.
    const double top = Y(std::max(band.low, band.high)), low = Y(std::min(band.low, band.high));
    const std::string edge = std::string(" stroke=\"") + kBandColour + "\"";
    out_ += "<g class=\"band\"><rect x=\"" + Px(left_) + "\" y=\"" + Px(top) + "\" width=\"" +
            Px(Width()) + "\" height=\"" + Px(low - top) + "\" fill=\"" + kBandColour +
            "\" fill-opacity=\"0.3\"/>";
    HorizontalLine(top, edge);
    HorizontalLine(low, edge);
    Text(left_ + 4, top - 3, band.label, "fill=\"#2a7a2a\"");
    out_ += "</g>\n";
  }

  // The label hangs down from the plot's top, along the line.
  void DrawMark(const Mark& mark) {
    const double x = X(mark.x);
    out_ += "<g class=\"mark\"><line x1=\"" + Px(x) + "\" x2=\"" + Px(x) + "\" y1=\"" + Px(top_) +
            "\" y2=\"" + Px(bottom_) + "\" stroke=\"" + kLineColour +
            "\" stroke-dasharray=\"2 3\"/>";
    // Rotating by -90 degrees about the anchor, with the text ending at the anchor, makes the
    // label read from bottom to top. It ends 3 px under the plot top and 3 px left of the line.
    Text(x - 3, top_ + 3, mark.label,
         std::string("fill=\"") + kLineColour + "\" text-anchor=\"end\" transform=\"rotate(-90 " +
             Px(x - 3) + " " + Px(top_ + 3) + ")\"");
    out_ += "</g>\n";
  }

  void DrawLine(const ReferenceLine& line) {
    out_ += "<g class=\"reference\">";
    HorizontalLine(Y(line.y),
                   std::string(" stroke=\"") + kLineColour + "\" stroke-dasharray=\"5 3\"");
    const std::string fill = std::string("fill=\"") + kLineColour + "\"";
    // A right-hand label is anchored at its end, 4 px inside right_.
    if (line.labelRight)
      Text(right_ - 4, Y(line.y) - 4, line.label, fill + " text-anchor=\"end\"");
    else
      Text(left_ + 4, Y(line.y) - 4, line.label, fill);
    out_ += "</g>\n";
  }

  void DrawSeries(const Series& series, const std::string& colour) {
    const std::string fill = Escape(colour);
    out_ += "<g class=\"series\">";
    if (series.style == Style::kBars) {
      for (const Point& point : series.points) {
        // Zero-height bars are skipped. Negative values draw downward from y = 0, so the rect
        // takes the upper of the two pixels and the absolute height.
        if (!Finite(point) || point.y == 0) continue;
        const double x0 = X(point.x - series.barWidth / 2), x1 = X(point.x + series.barWidth / 2);
        const double y0 = Y(0), y1 = Y(point.y);
        out_ += "<rect x=\"" + Px(x0) + "\" y=\"" + Px(std::min(y0, y1)) + "\" width=\"" +
                Px(x1 - x0) + "\" height=\"" + Px(std::fabs(y1 - y0)) + "\" fill=\"" + fill +
                "\" fill-opacity=\"0.85\" stroke=\"#fff\" stroke-width=\"0.5\"/>";
      }
    }
    // Non-finite points are left out of the polyline, which then joins their neighbours directly
    // with no gap.
    if (series.style == Style::kLine || series.style == Style::kLinePoints) {
      out_ += "<polyline fill=\"none\" stroke=\"" + fill + "\" stroke-width=\"1.5\" points=\"";
      const char* separator = "";
      for (const Point& point : series.points) {
        if (!Finite(point)) continue;
        // Piece by piece: GCC 12 misreads a C string put before a std::string (-Wrestrict).
        out_ += separator;
        out_ += Px(X(point.x)) + "," + Px(Y(point.y));
        separator = " ";
      }
      out_ += "\"/>";
    }
    if (series.style == Style::kPoints || series.style == Style::kLinePoints) {
      for (const Point& point : series.points)
        if (Finite(point)) DrawMarker(series.marker, X(point.x), Y(point.y), colour, series.hollow);
    }
    // Labels pair with points by index. Labels beyond the point count are ignored, and a label on
    // a non-finite point is dropped.
    for (size_t i = 0; i < series.labels.size() && i < series.points.size(); ++i) {
      const Point& point = series.points[i];
      if (Finite(point))
        Text(X(point.x) + kMarkerSize + 2, Y(point.y) - kMarkerSize - 2, series.labels[i],
             "class=\"label\" font-size=\"10\" fill=\"" + fill + "\"");
    }
    out_ += "</g>\n";
  }

  // fill ends each shape's attributes, including the closing "/>". Every shape uses it except the
  // cross, which is stroke-only and writes its own ending. Hollow markers have a white inside and
  // a coloured outline; polygon corners are offsets from (x, y).
  void DrawMarker(Marker marker, double x, double y, const std::string& colour, bool hollow) {
    const double s = kMarkerSize;
    const std::string fill =
        hollow ? " fill=\"#fff\" stroke=\"" + Escape(colour) + "\" stroke-width=\"1.5\"/>"
               : " fill=\"" + Escape(colour) + "\"/>";
    auto polygon = [&](std::initializer_list<std::pair<double, double>> corners) {
      out_ += "<polygon points=\"";
      const char* separator = "";
      for (const auto& [dx, dy] : corners) {
        out_ += separator;
        out_ += Px(x + dx) + "," + Px(y + dy);
        separator = " ";
      }
      out_ += "\"" + fill;
    };
    switch (marker) {
      case Marker::kCircle:
        out_ +=
            "<circle cx=\"" + Px(x) + "\" cy=\"" + Px(y) + "\" r=\"" + Px(s * 0.85) + "\"" + fill;
        break;
      case Marker::kSquare:
        out_ += "<rect x=\"" + Px(x - s * 0.8) + "\" y=\"" + Px(y - s * 0.8) + "\" width=\"" +
                Px(s * 1.6) + "\" height=\"" + Px(s * 1.6) + "\"" + fill;
        break;
      case Marker::kTriangle:
        polygon({{0, -s * 1.1}, {s, s * 0.8}, {-s, s * 0.8}});
        break;
      case Marker::kDiamond:
        polygon({{0, -s * 1.2}, {s * 1.2, 0}, {0, s * 1.2}, {-s * 1.2, 0}});
        break;
      case Marker::kCross:
        out_ += "<path d=\"M" + Px(x - s) + " " + Px(y - s) + "L" + Px(x + s) + " " + Px(y + s) +
                "M" + Px(x - s) + " " + Px(y + s) + "L" + Px(x + s) + " " + Px(y - s) +
                "\" stroke=\"" + Escape(colour) + "\" stroke-width=\"2\" fill=\"none\"/>";
        break;
    }
  }

  void Axes() {
    out_ += "<g class=\"axes\" stroke=\"#666\">";
    HorizontalLine(bottom_, "");
    VerticalLine(left_);
    out_ += "</g>\n<g class=\"ticks\" fill=\"#333\">";
    for (double tick : x_.ticks)
      Text(X(tick), bottom_ + 15, TickLabel(tick, x_, chart_.x.format), "text-anchor=\"middle\"");
    for (double tick : y_.ticks)
      Text(left_ - 6, Y(tick) + 4, TickLabel(tick, y_, chart_.y.format), "text-anchor=\"end\"");
    out_ += "</g>\n<g class=\"axis-labels\">";
    Text((left_ + right_) / 2, chart_.height - 8, chart_.x.label, "text-anchor=\"middle\"");
    RotatedText(14, (top_ + bottom_) / 2, chart_.y.label);
    out_ += "</g>\n";
  }

  void VerticalLine(double x) {
    out_ += "<line x1=\"" + Px(x) + "\" x2=\"" + Px(x) + "\" y1=\"" + Px(top_) + "\" y2=\"" +
            Px(bottom_) + "\"/>";
  }

  // Every piece of text goes through here: empty text writes nothing, and the content is escaped.
  // Attributes are copied as given, so callers escape any colour they put into them.
  void Text(double x, double y, const std::string& text, const std::string& attributes) {
    if (text.empty()) return;
    out_ += "<text x=\"" + Px(x) + "\" y=\"" + Px(y) + "\"" +
            (attributes.empty() ? "" : " " + attributes) + ">" + Escape(text) + "</text>";
  }

  void RotatedText(double x, double y, const std::string& text) {
    Text(x, y, text,
         "text-anchor=\"middle\" transform=\"rotate(-90 " + Px(x) + " " + Px(y) + ")\"");
  }

  const Chart& chart_;
  std::string note_;
  std::vector<std::string> colours_;
  std::string out_;
  // Set by Layout and read by X, Y and every drawing method, so none of those may run before
  // Layout.
  Scale x_, y_;
  double top_ = 0, bottom_ = 0, left_ = 0, right_ = 0;
};

}  // namespace

namespace {

// [low, high] in order, finite and far within what a double counts exactly; `fallback` when
// there is nothing to scale.
std::pair<double, double> Bounds(double low, double high, double largest, double fallback) {
  // Any non-finite bound gives [0, fallback], which is 1 for numbers and one day for times.
  // Clamping keeps the later step and tick count finite.
  if (!std::isfinite(low) || !std::isfinite(high)) return {0, fallback};
  if (low > high) std::swap(low, high);
  return {std::clamp(low, -largest, largest), std::clamp(high, -largest, largest)};
}

// The ticks of `step` that cover [low, high].
Scale Stepped(double low, double high, double step) {
  Scale scale;
  scale.step = step;
  // The tolerance keeps a value on a tick from growing the range by a step through rounding.
  const double first = std::floor(low / step + 1e-9);
  const double last = std::ceil(high / step - 1e-9);
  // Example: low 0.3, high 9.7 and step 2 give first 0 and last 5. The scale then runs from 0 to
  // 10 with ticks 0, 2, 4, 6, 8 and 10.
  scale.min = first * step;
  scale.max = last * step;
  for (long long k = 0, count = std::llround(last - first); k <= count; ++k)
    scale.ticks.push_back((first + static_cast<double>(k)) * step);
  // Decimals follow the step: 0.5 needs 1, 0.02 needs 2, and 0.1 needs 1, because the 1e-9 absorbs
  // a log10 landing just above 1.
  scale.decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return scale;
}

}  // namespace

// Example: the value 50 alone on a non-integer axis is padded by a tenth, to 45 to 55. With 6
// target ticks the raw step is 2, so Stepped gives 44 to 56 in steps of 2.
Scale NiceScale(double low, double high, bool integer, int targetTicks) {
  // Far beyond anything measured; keeps the step and the tick count finite.
  std::tie(low, high) = Bounds(low, high, 1e15, 1);
  if (high - low < 1e-12 * std::max(1.0, std::fabs(high))) {
    // One value: a range around it, so that it shows in the middle of the axis.
    const double pad = integer || low == 0 ? 1 : std::fabs(low) * 0.1;
    low -= pad;
    high += pad;
  }
  // Holding the divisor at 1 or more keeps a targetTicks below 2 from dividing by zero or going
  // negative.
  double step = NiceStep((high - low) / std::max(1, targetTicks - 1));
  // Integer axes never step below 1, whatever the range.
  if (integer) step = std::max(step, 1.0);
  return Stepped(low, high, step);
}

// Takes the first round step in kSteps that is at least the raw spacing. Example: one week over 6
// ticks gives a raw spacing of 120960 s, and the first candidate that large is 2 days.
Scale TimeScale(double low, double high, int targetTicks) {
  std::tie(low, high) = Bounds(low, high, 1e13, kDay);  // 1e13 s: some 300000 years
  if (high - low < 1) {
    // One time: the day around it.
    low -= kDay / 2;
    high += kDay / 2;
  }
  constexpr double kSteps[] = {1,     2,     5,     10,   15,       30,       60,
                               120,   300,   600,   900,  1800,     3600,     7200,
                               10800, 21600, 43200, kDay, 2 * kDay, 7 * kDay, 14 * kDay};
  const double raw = (high - low) / std::max(1, targetTicks - 1);
  // Used only when the raw spacing exceeds 14 days. A raw spacing of 30 days gives NiceStep 50
  // days, while anything smaller is lifted to the 20-day floor.
  double step = std::max(20 * kDay, NiceStep(raw / kDay) * kDay);
  for (double candidate : kSteps) {
    if (candidate >= raw) {
      step = candidate;
      break;
    }
  }
  return Stepped(low, high, step);
}

std::string FormatNumber(double value, int decimals) {
  // Fixed notation from to_chars ignores the locale. Decimals are clamped to 0 to 17.
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                    std::clamp(decimals, 0, 17));
  std::string formatted(text, result.ptr);
  // A result made only of '-', '0' and '.' loses its sign. For example, -0.001 at two decimals
  // gives 0.00 instead of -0.00.
  if (formatted[0] == '-' && formatted.find_first_not_of("-0.") == std::string::npos)
    formatted.erase(0, 1);
  return formatted;
}

// Walks the text byte by byte. The five markup characters become entities, control bytes other
// than tab and newline become U+FFFD, and other ASCII passes through. A byte of 0x80 or more is
// copied with the rest of its character when record::Utf8CharLength reports a length, and is
// replaced otherwise.
std::string Escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          escaped += kReplacement;
        } else if (static_cast<unsigned char>(c) < 0x80) {
          escaped += c;
        } else if (const size_t length = record::Utf8CharLength(text, at); length > 0) {
          escaped.append(text, at, length);
          // Skips the continuation bytes just copied; the loop's ++at then moves past the last of
          // them.
          at += length - 1;
        } else {
          escaped += kReplacement;  // a byte that is not UTF-8, as a file name may hold
        }
    }
  }
  return escaped;
}

Series Histogram(std::string name, const std::vector<double>& values, int targetBins) {
  Series series;
  series.name = std::move(name);
  series.style = Style::kBars;
  Extent extent;
  for (double value : values)
    extent.Add(value);
  if (extent.low > extent.high) return series;
  // Asking for targetBins + 1 edges gives about targetBins bins. Non-finite values were skipped by
  // Extent, and no finite value at all leaves the series without points.
  const Scale bins = NiceScale(extent.low, extent.high, false, targetBins + 1);
  // All finite values are equal here, so a single bar one step wide counts the exact matches.
  if (extent.low == extent.high) {
    // One value, however often: one bar on it.
    series.barWidth = bins.step;
    series.points.push_back({extent.low, 0});
    for (double value : values)
      series.points[0].y += value == extent.low;
    return series;
  }
  // n edges bound n - 1 bins, and there is always at least one.
  const size_t count = std::max<size_t>(1, bins.ticks.size() - 1);
  std::vector<double> counts(count, 0);
  for (double value : values) {
    if (!std::isfinite(value)) continue;
    // Bins hold [edge, next edge); the top edge goes into the last bin.
    const double at = std::floor((value - bins.min) / bins.step + 1e-9);
    counts[std::min(count - 1, static_cast<size_t>(std::max(0.0, at)))] += 1;
  }
  series.barWidth = bins.step;
  for (size_t i = 0; i < count; ++i)
    series.points.push_back({bins.min + (static_cast<double>(i) + 0.5) * bins.step, counts[i]});
  return series;
}

namespace {

// Every `every`-th point of the series and its last, with their labels.
void Thin(Series& series, size_t every) {
  std::vector<Point> points;
  std::vector<std::string> labels;
  for (size_t i = 0; i < series.points.size(); ++i) {
    if (i % every != 0 && i + 1 != series.points.size()) continue;
    points.push_back(series.points[i]);
    if (i < series.labels.size()) labels.push_back(std::move(series.labels[i]));
  }
  series.points = std::move(points);
  series.labels = std::move(labels);
}

}  // namespace

std::string Render(const Chart& chart) {
  size_t most = 0;
  for (const Series& series : chart.series)
    most = std::max(most, series.points.size());
  if (most <= kPointLimit) return Writer(chart, "").Render();
  // The same points of every series, so that series measured together stay together.
  const size_t every = (most + kPointLimit - 1) / kPointLimit;
  Chart thinned = chart;
  for (Series& series : thinned.series)
    Thin(series, every);
  return Writer(thinned, "thinned: 1 in " + std::to_string(every) + " of " + std::to_string(most) +
                             " points drawn")
      .Render();
}

}  // namespace svg
