// The chart writer: its scales and ticks, its numbers under any locale, its escaping, and where
// it puts what it draws.
#include "report/svg_chart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <locale>
#include <numeric>
#include <regex>

namespace {

using testing::HasSubstr;
using testing::Not;

svg::Series Make(std::string name, svg::Style style, svg::Marker marker,
                 std::vector<svg::Point> points) {
  svg::Series series;
  series.name = std::move(name);
  series.style = style;
  series.marker = marker;
  series.points = std::move(points);
  return series;
}

TEST(NiceScale, CoversTheRangeWithRoundTicks) {
  const struct {
    double low, high;
    bool integer;
    int target;
    double min, max, step;
    int decimals;
  } cases[] = {
      {0, 7.3, false, 6, 0, 8, 2, 0},
      {237.2, 239.7, false, 6, 237, 240, 0.5, 1},
      {0, 65535, false, 8, 0, 70000, 10000, 0},
      {10, 20, false, 6, 10, 20, 2, 0},  // ends on ticks: no extra step through rounding
      {-0.51, 0.03, false, 6, -0.6, 0.2, 0.2, 1},
      {0.0012, 0.0047, false, 6, 0.001, 0.005, 0.001, 3},
      {0, 3, true, 10, 0, 3, 1, 0},  // whole numbers: never a step below 1
      {5, 5, true, 6, 4, 6, 1, 0},   // one value: a range around it
      {0, 0, false, 6, -1, 1, 0.5, 1},
      {240, 235, false, 6, 235, 240, 1, 0},  // given the wrong way round
      {NAN, 3, false, 6, 0, 1, 0.2, 1},      // nothing to scale: 0..1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " integer " << c.integer);
    const svg::Scale scale = svg::NiceScale(c.low, c.high, c.integer, c.target);
    EXPECT_DOUBLE_EQ(scale.min, c.min);
    EXPECT_DOUBLE_EQ(scale.max, c.max);
    EXPECT_DOUBLE_EQ(scale.step, c.step);
    EXPECT_EQ(scale.decimals, c.decimals);
    ASSERT_GE(scale.ticks.size(), 2u);
    EXPECT_DOUBLE_EQ(scale.ticks.front(), scale.min);
    EXPECT_DOUBLE_EQ(scale.ticks.back(), scale.max);
    for (size_t i = 1; i < scale.ticks.size(); ++i)
      EXPECT_NEAR(scale.ticks[i] - scale.ticks[i - 1], scale.step, scale.step * 1e-9);
  }
}

TEST(NiceScale, StaysSmallForValuesFarOutOfRange) {
  const svg::Scale scale = svg::NiceScale(-1e300, 1e300, false);
  EXPECT_LE(scale.ticks.size(), 12u);
  EXPECT_TRUE(std::isfinite(scale.step));
}

// A locale that writes numbers the German way, as a user's machine may have it.
struct CommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class FormatNumberTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
  }
  void TearDown() override { std::locale::global(previous_); }
  std::locale previous_;
};

TEST_F(FormatNumberTest, WritesThePointWhateverTheLocale) {
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {3.14159, 2, "3.14"}, {239.5, 1, "239.5"},  {65535, 0, "65535"}, {1234567.0, 1, "1234567.0"},
      {-2.25, 1, "-2.2"},   {-0.0001, 2, "0.00"}, {-0.0, 0, "0"},      {0.4668, 3, "0.467"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(svg::FormatNumber(c.value, c.decimals), c.text) << c.value;
}

TEST_F(FormatNumberTest, ChartsHoldNoLocaleNumbers) {
  svg::Chart chart;
  chart.series.push_back(
      Make("s", svg::Style::kLinePoints, svg::Marker::kCircle, {{1000, 1.5}, {5000, 2.5}}));
  const std::string text = svg::Render(chart);
  const std::regex label(">(-?[0-9][^<]*)<"), plain("-?[0-9]+(\\.[0-9]+)?");
  int labels = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), label), end; it != end; ++it, ++labels)
    EXPECT_TRUE(std::regex_match((*it)[1].str(), plain)) << (*it)[1];
  EXPECT_GE(labels, 8);
  EXPECT_THAT(text, HasSubstr(">2.5<"));
  EXPECT_THAT(text, HasSubstr(">2000<"));
}

TEST(Escape, MakesTextSafeInContentAndAttributes) {
  EXPECT_EQ(svg::Escape("<b>\"A&B\" 'c'</b>"),
            "&lt;b&gt;&quot;A&amp;B&quot; &#39;c&#39;&lt;/b&gt;");
  EXPECT_EQ(svg::Escape("tab\there\x01"), "tab\there\xEF\xBF\xBD");
  EXPECT_EQ(svg::Escape("240 \u00b5m"), "240 \u00b5m");  // UTF-8 passes unchanged
  // A byte that is not UTF-8, as a file name may hold, never reaches the page.
  EXPECT_EQ(svg::Escape("J\xFCrgen \xE2\x82"), "J\xEF\xBF\xBDrgen \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Render, EscapesEveryTextItDraws) {
  const std::string evil = "<script>alert('x')</script>&";
  svg::Chart chart;
  chart.title = evil;
  chart.x.label = evil;
  chart.y.label = evil;
  chart.series.push_back(
      Make(evil, svg::Style::kLinePoints, svg::Marker::kCircle, {{0, 1}, {1, 2}}));
  chart.series.back().colour = "\"/><script>";
  chart.lines.push_back({1.5, evil});
  chart.bands.push_back({1, 1.2, evil});
  const std::string text = svg::Render(chart);
  EXPECT_THAT(text, Not(HasSubstr("<script")));
  EXPECT_THAT(text, Not(HasSubstr("'x'")));
  const std::string escaped = "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;";
  size_t count = 0;
  for (size_t at = text.find(escaped); at != std::string::npos; at = text.find(escaped, at + 1))
    ++count;
  EXPECT_EQ(count, 8u);  // title element and text, aria label, both axes, legend, line, band
}

// The centres of the circles drawn, in order.
std::vector<svg::Point> Circles(const std::string& text) {
  std::vector<svg::Point> centres;
  const std::regex circle("<circle cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\"");
  for (std::sregex_iterator it(text.begin(), text.end(), circle), end; it != end; ++it)
    centres.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return centres;
}

TEST(Render, PlacesPointsByValueInsideTheChart) {
  svg::Chart chart;
  chart.series.push_back(
      Make("", svg::Style::kPoints, svg::Marker::kCircle, {{0, 0}, {10, 5}, {5, 10}, {NAN, 3}}));
  const std::vector<svg::Point> centres = Circles(svg::Render(chart));
  ASSERT_EQ(centres.size(), 3u);  // the point that is not finite is left out
  for (const svg::Point& centre : centres) {
    EXPECT_GT(centre.x, 0);
    EXPECT_LT(centre.x, chart.width);
    EXPECT_GT(centre.y, 0);
    EXPECT_LT(centre.y, chart.height);
  }
  EXPECT_LT(centres[0].x, centres[2].x);  // x grows to the right
  EXPECT_LT(centres[2].x, centres[1].x);
  EXPECT_GT(centres[0].y, centres[1].y);  // y grows upwards
  EXPECT_GT(centres[1].y, centres[2].y);
  // x = 5 halfway between 0 and 10, y = 5 halfway between 0 and 10
  EXPECT_NEAR(centres[2].x, (centres[0].x + centres[1].x) / 2, 0.1);
  EXPECT_NEAR(centres[1].y, (centres[0].y + centres[2].y) / 2, 0.1);
}

TEST(Render, AHexAxisShowsGainsAsTheCameraTakesThem) {
  svg::Chart chart;
  chart.x.label = "gain of tap B (raised)";
  chart.x.integer = true;
  chart.x.format = svg::TickFormat::kHex;
  chart.series.push_back(
      Make("tap", svg::Style::kLinePoints, svg::Marker::kCircle, {{0x42, 237.1}, {0x45, 238.6}}));
  const std::string text = svg::Render(chart);
  for (const char* tick : {">0x042<", ">0x043<", ">0x044<", ">0x045<", ">237.0<", ">238.5<"})
    EXPECT_THAT(text, HasSubstr(tick));
}

TEST(Render, MarksLabelsAndHollowMarkersStandWhereTheirValuesAre) {
  svg::Chart chart;
  // Unnamed: no legend, so that the circles are the points.
  svg::Series kept = Make("", svg::Style::kPoints, svg::Marker::kCircle, {{0, 0}, {10, 10}});
  kept.labels = {"first"};  // fewer labels than points: the second has none
  svg::Series back = Make("", svg::Style::kPoints, svg::Marker::kCircle, {{5, 5}});
  back.hollow = true;
  back.colour = "#444";
  chart.series = {kept, back};
  chart.marks = {{5, "kept 0x04A"}};
  const std::string text = svg::Render(chart);
  const std::vector<svg::Point> centres = Circles(text);
  ASSERT_EQ(centres.size(), 3u);
  EXPECT_THAT(text, HasSubstr("fill=\"#fff\" stroke=\"#444\""));  // the hollow one
  // The mark's line runs through the hollow point's x, from the plot's top to its bottom.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(
      text, line,
      std::regex("<g class=\"mark\"><line x1=\"([-0-9.]+)\" x2=\"[-0-9.]+\" y1=\"([-0-9.]+)\" "
                 "y2=\"([-0-9.]+)\"")));
  EXPECT_NEAR(std::stod(line[1]), centres[2].x, 0.1);
  EXPECT_LT(std::stod(line[2]), centres[1].y);
  EXPECT_GT(std::stod(line[3]), centres[0].y);
  EXPECT_THAT(text, HasSubstr(">kept 0x04A<"));
  // The label beside its point, up and to the right.
  std::smatch label;
  ASSERT_TRUE(std::regex_search(
      text, label,
      std::regex("<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\" class=\"label\"[^>]*>first<")));
  EXPECT_GT(std::stod(label[1]), centres[0].x);
  EXPECT_LT(std::stod(label[2]), centres[0].y);
  EXPECT_EQ(text.find("class=\"label\"", label.position() + label.length()), std::string::npos);
}

TEST(Render, ABandNarrowOnItsScaleStillShowsItsEdges) {
  svg::Chart chart;
  chart.y.include = {0, 255};
  chart.series.push_back(Make("", svg::Style::kPoints, svg::Marker::kCircle, {{1, 0}, {2, 255}}));
  chart.bands.push_back({235, 240, "window 235\u2013240"});
  const std::string text = svg::Render(chart);
  const size_t band = text.find("<g class=\"band\">");
  ASSERT_NE(band, std::string::npos);
  const std::string drawn = text.substr(band, text.find("</g>", band) - band);
  std::vector<double> edges;
  const std::regex edge("<line [^>]*y1=\"([-0-9.]+)\" y2=\"[-0-9.]+\" stroke=\"#2ca02c\"");
  for (std::sregex_iterator it(drawn.begin(), drawn.end(), edge), end; it != end; ++it)
    edges.push_back(std::stod((*it)[1]));
  ASSERT_EQ(edges.size(), 2u);
  const std::vector<svg::Point> centres = Circles(text);
  const double countsPerPixel = 255 / (centres[0].y - centres[1].y);
  EXPECT_NEAR((edges[1] - edges[0]) * countsPerPixel, 5, 0.2);  // to scale, not widened
  EXPECT_THAT(drawn, HasSubstr(">window 235\u2013240<"));
}

TEST(Render, ALineLabelledAtItsRightEndKeepsClearOfABandsLabel) {
  svg::Chart chart;
  chart.series.push_back(Make("", svg::Style::kPoints, svg::Marker::kCircle, {{1, 0}, {9, 255}}));
  chart.bands.push_back({235, 240, "window"});
  chart.lines.push_back({255, "full scale", true});
  const std::string text = svg::Render(chart);
  std::smatch band, line;
  ASSERT_TRUE(std::regex_search(text, band, std::regex("<text x=\"([-0-9.]+)\"[^>]*>window<")));
  ASSERT_TRUE(std::regex_search(
      text, line, std::regex("<text x=\"([-0-9.]+)\"[^>]*text-anchor=\"end\">full scale<")));
  // The line's label ends at the plot's right, far from the band's, which starts at its left.
  EXPECT_GT(std::stod(line[1]) - std::stod(band[1]), 300);
}

TEST(TimeScale, PutsTicksOnRoundTimesAndLabelsThemForTheirStep) {
  // 2026-12-12T15:14:13Z
  constexpr double kStart = 1797088453;
  const struct {
    double low, high;
    double step;
    const char* first;  // the first tick's label
  } cases[] = {
      {kStart, kStart + 600, 120, "15:14"},               // minutes apart: times of day
      {kStart, kStart + 5 * 3600, 3600, "15:00"},         // hours
      {kStart, kStart + 86400, 21600, "12-12 12:00"},     // over midnight: with the date
      {kStart, kStart + 3 * 86400, 86400, "2026-12-12"},  // days: dates
      {kStart, kStart + 40 * 86400, 14 * 86400, "2026-12-03"},
      {kStart, kStart + 400 * 86400, 100 * 86400, "2026-09-04"},
      {kStart, kStart, 21600, "12-12 00:00"},  // one run: the day around it
      {kStart, kStart + 20, 5, "15:14:10"},    // seconds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
    const svg::Scale scale = svg::TimeScale(c.low, c.high, 6);
    EXPECT_DOUBLE_EQ(scale.step, c.step);
    EXPECT_LE(scale.min, std::min(c.low, c.high));
    EXPECT_GE(scale.max, std::max(c.low, c.high));
    ASSERT_GE(scale.ticks.size(), 2u);
    EXPECT_EQ(svg::TickLabel(scale.ticks.front(), scale, svg::TickFormat::kTime), c.first);
    for (double tick : scale.ticks)
      EXPECT_EQ(std::fmod(tick, c.step), 0) << tick;
  }
  // The calendar across a leap day and before 1970.
  const svg::Scale days = svg::TimeScale(0, 86400 * 5, 6);
  EXPECT_EQ(svg::TickLabel(951782400, days, svg::TickFormat::kTime), "2000-02-29");
  EXPECT_EQ(svg::TickLabel(-86400, days, svg::TickFormat::kTime), "1969-12-31");
}

TEST(Render, AChartWithoutDataSaysSoInsteadOfDrawingAxes) {
  svg::Chart chart;
  chart.title = "Light search";
  chart.x.label = "light level";
  chart.emptyNote = "The record ends before the light search.";
  chart.series.push_back(
      Make("coarse probes", svg::Style::kPoints, svg::Marker::kCircle, {{NAN, 1}}));
  chart.lines.push_back({3.0, "threshold"});
  const std::string text = svg::Render(chart);
  EXPECT_THAT(text, HasSubstr(">The record ends before the light search.<"));
  EXPECT_THAT(text, HasSubstr(">Light search<"));
  EXPECT_THAT(text, Not(HasSubstr("<line")));
  EXPECT_THAT(text, Not(HasSubstr("light level")));
  EXPECT_THAT(text, Not(HasSubstr("threshold")));
}

// A series of more points than a chart draws is thinned, the same points of every series, its
// last point kept, and the chart says so; one within the limit is drawn whole.
TEST(Render, ThinsASeriesOfTooManyPointsAndSaysSo) {
  const auto chart = [](size_t count) {
    svg::Chart made;
    std::vector<svg::Point> points;
    for (size_t i = 0; i < count; ++i)
      points.push_back({static_cast<double>(i), static_cast<double>(i % 7)});
    made.series.push_back(Make("a", svg::Style::kLinePoints, svg::Marker::kCircle, points));
    made.series.push_back(Make("b", svg::Style::kPoints, svg::Marker::kSquare, {{0, 1}}));
    for (size_t i = 0; i < count; ++i)
      made.series[0].labels.push_back("p" + std::to_string(i));
    return made;
  };
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  const std::string whole = svg::Render(chart(svg::kPointLimit));
  EXPECT_EQ(count(whole, "<circle"), svg::kPointLimit + 1);  // and the legend's
  EXPECT_THAT(whole, Not(HasSubstr("thinned")));
  const std::string thinned = svg::Render(chart(10 * svg::kPointLimit + 5));
  EXPECT_EQ(count(thinned, "<circle"), 910u + 1 + 1);  // every 11th of 10005, the last, legend
  EXPECT_EQ(count(thinned, ">p"), 911u);
  EXPECT_THAT(thinned, HasSubstr(">p11<"));
  EXPECT_THAT(thinned, HasSubstr(">p10004<"));
  EXPECT_THAT(thinned, Not(HasSubstr(">p10<")));
  EXPECT_THAT(thinned, HasSubstr(">thinned: 1 in 11 of 10005 points drawn<"));
  // The frame, series b's one point and its legend's marker.
  EXPECT_EQ(count(thinned, "<rect x"), 3u);
}

TEST(Histogram, CountsEveryValueInRoundBins) {
  const struct {
    std::vector<double> values;
    int targetBins;
    double width;
    std::vector<svg::Point> bars;  // centre, count
  } cases[] = {
      // bins [edge, next edge); the value on the top edge goes into the last bin
      {{0, 0.1, 0.25, 0.5, 0.5, 0.75, 1.0}, 4, 0.5, {{0.25, 3}, {0.75, 4}}},
      {{-0.48, -0.35, -0.21, -0.05, 0.0, 0.03, 0.12, 0.12, 0.44, NAN},
       5,
       0.2,
       {{-0.5, 1}, {-0.3, 2}, {-0.1, 1}, {0.1, 4}, {0.3, 0}, {0.5, 1}}},
      {{237.5, 237.5}, 10, 5, {{237.5, 2}}},
      {{}, 10, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values.size());
    const svg::Series bars = svg::Histogram("tap difference", c.values, c.targetBins);
    EXPECT_EQ(bars.style, svg::Style::kBars);
    EXPECT_NEAR(bars.barWidth, c.width, 1e-12);
    ASSERT_EQ(bars.points.size(), c.bars.size());
    for (size_t i = 0; i < c.bars.size(); ++i) {
      EXPECT_NEAR(bars.points[i].x, c.bars[i].x, 1e-9);
      EXPECT_EQ(bars.points[i].y, c.bars[i].y);
    }
  }
}

TEST(Render, DrawsBarsFromZero) {
  svg::Chart chart;
  chart.y.integer = true;
  chart.series.push_back(svg::Histogram("centre", {236.1, 237.2, 237.4, 238.9}, 4));
  const std::string rendered = svg::Render(chart);
  const size_t series = rendered.find("<g class=\"series\">");
  ASSERT_NE(series, std::string::npos);
  const std::string text = rendered.substr(series, rendered.find("</g>", series) - series);
  const std::regex bar(
      "<rect x=\"[-0-9.]+\" y=\"([-0-9.]+)\" width=\"[-0-9.]+\" height=\"([-0-9.]+)\" fill=\"#");
  std::vector<double> bottoms;
  for (std::sregex_iterator it(text.begin(), text.end(), bar), end; it != end; ++it)
    bottoms.push_back(std::stod((*it)[1]) + std::stod((*it)[2]));
  ASSERT_EQ(bottoms.size(), 3u);  // bins 236, 237, 238: one, two and one value
  for (double bottom : bottoms)
    EXPECT_NEAR(bottom, bottoms[0], 0.11);  // all stand on the line of 0
  EXPECT_THAT(rendered, HasSubstr(">0<"));
}

}  // namespace
