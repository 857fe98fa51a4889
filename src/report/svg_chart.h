// A small chart writer: axes and series in, SVG text out, for pages that must stand alone (no
// scripts, fonts or images from elsewhere). The range of every axis covers all that is drawn on
// it, so nothing needs clipping. Numbers are written the same way under any locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace svg {

struct Point {
  double x = 0;
  double y = 0;
};

enum class Style { kLine, kPoints, kLinePoints, kBars };
enum class Marker { kCircle, kSquare, kTriangle, kDiamond, kCross };

struct Series {
  std::string name;  // in the legend; an empty name keeps the series out of it
  Style style = Style::kLinePoints;
  Marker marker = Marker::kCircle;
  std::vector<Point> points;  // points that are not finite are left out
  double barWidth = 1.0;      // bars: the width in x units, centred on each point's x, from y = 0
  bool hollow = false;        // markers drawn as outlines
  // Text beside each point, in the order of `points` (fewer labels than points: the rest have
  // none).
  std::vector<std::string> labels;
  std::string colour;  // empty: the next colour of the palette
};

// A horizontal line across the plot, labelled above its left end, or its right end where a
// band's label would stand at the left.
struct ReferenceLine {
  double y = 0;
  std::string label;
  bool labelRight = false;
};

// A vertical line across the plot at `x`, labelled along its top.
struct Mark {
  double x = 0;
  std::string label;
};

// A shaded horizontal band with its edges drawn, labelled above its left end.
struct Band {
  double low = 0;
  double high = 0;
  std::string label;
};

// kHex: 0x042. kTime: the values are seconds since 1970-01-01 UTC, the ticks fall on round
// times and read as dates ("2026-12-12") or, for steps below a day, times of day in UTC.
enum class TickFormat { kDecimal, kHex, kTime };

struct Axis {
  std::string label;
  std::vector<double> include;  // values the range covers besides what is drawn (e.g. 0)
  bool integer = false;         // ticks on whole numbers only
  TickFormat format = TickFormat::kDecimal;
};

struct Chart {
  std::string title;
  Axis x;
  Axis y;
  std::vector<Series> series;
  std::vector<ReferenceLine> lines;
  std::vector<Mark> marks;
  std::vector<Band> bands;
  std::string emptyNote = "No data.";  // shown instead of axes when no series has a point
  int width = 460;
  int height = 280;
};

// An axis range widened to round numbers, and its ticks from min to max.
struct Scale {
  double min = 0;
  double max = 1;
  double step = 1;
  int decimals = 0;  // enough to tell the ticks apart
  std::vector<double> ticks;
};

// The scale of [low, high] with about `targetTicks` ticks at 1, 2 or 5 times a power of ten.
Scale NiceScale(double low, double high, bool integer, int targetTicks = 6);

// The scale of the times [low, high] (seconds since 1970-01-01 UTC) with about `targetTicks`
// ticks on round seconds, minutes, hours or days.
Scale TimeScale(double low, double high, int targetTicks = 6);

// A tick's text on an axis of `format` with this scale.
std::string TickLabel(double value, const Scale& scale, TickFormat format);

// `value` with `decimals` digits after the point, "." as the point, no grouping, never "-0".
std::string FormatNumber(double value, int decimals);

// Text safe in HTML and SVG content and attribute values; control characters become U+FFFD.
std::string Escape(std::string_view text);

// The values counted in bins of a round width (about `targetBins` of them), as bars.
Series Histogram(std::string name, const std::vector<double>& values, int targetBins = 10);

// The most points a series is drawn with: one of more is thinned to every n-th point (and its last)
// for the chart to stay small, and the chart says so at its foot.
inline constexpr size_t kPointLimit = 1000;

// The chart as an inline <svg> element (class "chart"), its title and legend included.
std::string Render(const Chart& chart);

}  // namespace svg
