// The parts of the HTML report: statistics, plot axes, escaping, the
// thumbnails and their PNG files, and the report file itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "base/errors.h"
#include "base/text_file.h"
#include "image/formats/png_decoder.h"
#include "report/base64.h"
#include "report/html_report.h"
#include "report/json_report.h"
#include "report/png_encoder.h"
#include "report/report.h"
#include "report/svg_plot.h"
#include "report/thumbnail.h"
#include "report/thumbnail_rows.h"
#include "report/visible_text.h"
#include "spot/hls.h"
#include "support/file_records.h"

namespace kelvarn::report {
namespace {

using testing_support::FailedRecord;
using testing_support::MeasuredRecord;

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Summary, MeanDeviationAndRange) {
  struct Case {
    std::vector<double> values;
    double mean, deviation, min, max;
  } cases[] = {
      {{5}, 5, 0, 5, 5},
      {{2, 4, 4, 4, 5, 5, 7, 9}, 5, std::sqrt(32.0 / 7), 2, 9},
      {{-3, -1}, -2, std::sqrt(2.0), -3, -1},
      // Far from zero: a sum of squares would lose the spread entirely.
      {{1e9 + 1, 1e9 + 2, 1e9 + 3}, 1e9 + 2, 1, 1e9 + 1, 1e9 + 3},
  };
  for (const Case& c : cases) {
    Summary s;
    for (double v : c.values) s.Add(v);
    EXPECT_EQ(s.Count(), c.values.size());
    EXPECT_NEAR(s.Mean(), c.mean, 1e-9) << c.values[0];
    EXPECT_NEAR(s.StandardDeviation(), c.deviation, 1e-9) << c.values[0];
    EXPECT_EQ(s.Min(), c.min);
    EXPECT_EQ(s.Max(), c.max);
    EXPECT_EQ(s.PeakToPeak(), c.max - c.min);
  }
  EXPECT_EQ(Summary().Count(), 0u);
}

TEST(SvgAxis, TicksAtRoundStepsCoveringTheValues) {
  struct Case {
    double least, most;
    int ticks;
    bool whole;
    std::vector<std::string> labels;
  } cases[] = {
      {0, 10, 5, false, {"0", "2", "4", "6", "8", "10"}},
      {-24.525, 24.846, 6, false, {"-30", "-20", "-10", "0", "10", "20", "30"}},
      // Steps that binary fractions cannot hold exactly.
      {0.3, 0.7, 4, false, {"0.3", "0.4", "0.5", "0.6", "0.7"}},
      {0, 0.004, 4, false, {"0.000", "0.001", "0.002", "0.003", "0.004"}},
      {-80, 80, 4, false, {"-100", "-50", "0", "50", "100"}},
      // Places in the run: whole steps only; one file gets one step each side.
      {1, 1, 10, true, {"0", "1", "2"}},
      {1, 3, 10, true, {"1", "2", "3"}},
      {1, 200, 10, true, {"0", "20", "40", "60", "80", "100", "120", "140", "160", "180", "200"}},
  };
  for (const Case& c : cases) {
    const Axis axis = NiceAxis(c.least, c.most, c.ticks, c.whole);
    EXPECT_LE(axis.low, c.least + axis.step * 1e-9);
    EXPECT_GE(axis.high, c.most - axis.step * 1e-9);
    std::vector<std::string> labels;
    for (const Tick& t : TicksOf(axis)) labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels) << c.least << " " << c.most;
  }
  EXPECT_EQ(TickLabel(-0.0001, 1), "0.0");
  EXPECT_EQ(TickLabel(-0.04, 1), "0.0");
  EXPECT_EQ(TickLabel(-12.5, 1), "-12.5");
}

// A plot's coordinate is its value rounded to tenths as TickLabel writes it,
// less a trailing ".0": around zero and at halves, across the range a plot
// spans, and past what the tenths' integers hold.
TEST(SvgAxis, CoordinatesAreTenthsWithoutATrailingZero) {
  const std::pair<double, const char*> cases[] = {{0, "0"},
                                                  {-0.0, "0"},
                                                  {-0.04, "0"},
                                                  {-0.05, "-0.1"},
                                                  {0.05, "0.1"},
                                                  {9.95, "10"},
                                                  {-9.95, "-10"},
                                                  {-0.3, "-0.3"},
                                                  {12, "12"},
                                                  {-760.25, "-760.3"},
                                                  {123.44, "123.4"},
                                                  {2e15, "2000000000000000"},
                                                  {-2.5e15, "-2500000000000000"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(CoordinateText(value), text) << value;
  const auto reference = [](double v) {
    std::string s = TickLabel(std::round(v * 10) / 10, 1);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
  };
  for (int i = -100000; i <= 100000; ++i)
    for (const double v : {i * 0.05, i * 0.0123 + 1e-9, i * 7.77})
      ASSERT_EQ(CoordinateText(v), reference(v)) << v;
}

TEST(HtmlText, NamesCannotBreakOrEnterThePage) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"plain.jpg", "plain.jpg"},
      {"a<b>&\"c'.jpg", "a&lt;b&gt;&amp;&quot;c&#39;.jpg"},
      {"\"><script>alert(1)</script>.jpg", "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;.jpg"},
      {"&amp;.jpg", "&amp;amp;.jpg"},
      {"new\nline\x1b[2J.jpg", "new\\nline\\x1b[2J.jpg"},
      {"bad\xff\xfe.jpg", "bad\\xff\\xfe.jpg"},
      {"\xc3\xa9t\xc3\xa9.jpg", "\xc3\xa9t\xc3\xa9.jpg"},
  };
  for (const Case& c : cases) {
    const std::string shown = HtmlText(c.name);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(shown.find_first_of("<>\"'\n"), std::string::npos) << shown;
  }
}

// Names that looked alike before the backslash was written out: a name
// holding a control character, a bad byte or a bidirectional control, and
// one holding the escape's own characters. Each pair, and every name of the
// table, shows distinctly on the terminal, in CSV, on the page and in JSON.
TEST(VisibleText, NoTwoNamesLookAlike) {
  const std::pair<std::string, std::string> pairs[] = {
      {"a\x1b.jpg", "a\\x1b.jpg"},
      {"b\n.jpg", "b\\n.jpg"},
      {"c\r\t.jpg", "c\\r\\t.jpg"},
      {"d\xff.jpg", "d\\xff.jpg"},
      {"e\xe2\x80\xae.jpg", "e\\u202e.jpg"},
      {"f\\\x1b.jpg", "f\\\\x1b.jpg"},
      {"g\\.jpg", "g\\\\.jpg"},
  };
  std::vector<std::string> names;
  for (const auto& [raw, literal] : pairs) {
    names.push_back(raw);
    names.push_back(literal);
  }
  for (const auto& [raw, literal] : pairs) {
    EXPECT_NE(EscapeControls(raw, true), EscapeControls(literal, true)) << literal;
    EXPECT_NE(EscapeControls(raw, false), EscapeControls(literal, false)) << literal;
  }
  for (const auto& show : std::vector<std::string (*)(const std::string&)>{
           [](const std::string& n) { return EscapeControls(n, true); },
           [](const std::string& n) { return EscapeControls(n, false); },
           [](const std::string& n) { return CsvField(n); },
           [](const std::string& n) { return HtmlText(n); },
           [](const std::string& n) { return JsonString(n); }}) {
    std::set<std::string> shown;
    for (const std::string& name : names) EXPECT_TRUE(shown.insert(show(name)).second) << name;
  }
  EXPECT_EQ(EscapeControls("a\x1b.jpg", true), "a\\x1b.jpg");
  EXPECT_EQ(EscapeControls("a\\x1b.jpg", true), "a\\\\x1b.jpg");
  EXPECT_EQ(JsonString("a\\x1b.jpg"), "\"a\\\\\\\\x1b.jpg\"");
  EXPECT_EQ(EscapeControls("plain name.jpg", true), "plain name.jpg");
}

TEST(Base64, RfcVectorsAndEveryByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text) << text;
}

// Every byte value, appended to what was there, against RFC 4648's
// alphabet: each 6 bits.
TEST(Base64, EveryByteAppended) {
  std::string bytes;
  for (int i = 0; i < 384; ++i) bytes.push_back(static_cast<char>(i));
  std::string every = "<";
  AppendBase64(every, bytes);
  ASSERT_EQ(every.substr(0, 1), "<");
  every.erase(0, 1);
  ASSERT_EQ(every.size(), 512u);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t k = 0; k < every.size(); ++k) {
    const std::size_t bit = k * 6;
    const auto b = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned pair = b(bit / 8) << 8 | (bit / 8 + 1 < 384 ? b(bit / 8 + 1) : 0u);
    EXPECT_EQ(every[k], alphabet[(pair >> (10 - bit % 8)) & 0x3F]) << k;
  }
}

TEST(Thumbnail, SidesAndBins) {
  EXPECT_EQ(ThumbnailSide(0), 0);
  EXPECT_EQ(ThumbnailSide(-7), 0);
  EXPECT_EQ(ThumbnailSide(41), 41);
  EXPECT_EQ(ThumbnailSide(161), 161);
  EXPECT_EQ(ThumbnailSide(162), 161);
  EXPECT_EQ(ThumbnailSide(161, 80), 80);
  // Every thumbnail pixel gathers a run of neighbouring positions, evenly:
  // n or n + 1 of them. Bin b begins at the least position that reaches it.
  for (std::int64_t side : {1LL, 41LL, 160LL, 161LL, 1001LL, 4294967295LL}) {
    const std::int32_t thumb = ThumbnailSide(side);
    const auto first = [&](std::int64_t bin) { return (bin * side + thumb - 1) / thumb; };
    const std::int64_t least = side / thumb;
    for (std::int32_t bin = 0; bin < thumb; ++bin) {
      const std::int64_t begin = first(bin), end = first(bin + 1);
      EXPECT_EQ(ThumbnailBin(begin, side, thumb), bin) << side;
      EXPECT_EQ(ThumbnailBin(end - 1, side, thumb), bin) << side;
      if (begin > 0) {
        EXPECT_EQ(ThumbnailBin(begin - 1, side, thumb), bin - 1) << side;
      }
      EXPECT_GE(end - begin, least) << side << " bin " << bin;
      EXPECT_LE(end - begin, least + 1) << side << " bin " << bin;
    }
    EXPECT_EQ(first(thumb), side);
  }
}

TEST(Thumbnail, ColoursRoundToTheNearestLevelOfTheCube) {
  EXPECT_EQ(CubeIndex(RgbColor(0, 0, 0)), 0);
  EXPECT_EQ(CubeIndex(RgbColor(255, 255, 255)), 124);
  EXPECT_EQ(CubeIndex(RgbColor(31, 32, 0)), 5);          // red to 0, green to 64
  EXPECT_EQ(CubeIndex(RgbColor(96, 160, 224)), 69);      // 128, 191, 255
  EXPECT_EQ(CubeIndex(RgbColor(0x40, 0x80, 0xBF)), 38);  // the levels themselves
}

constexpr TColor kGrey = RgbColor(128, 128, 128);  // a colour of the cube
constexpr TColor kTeal = RgbColor(0, 64, 128);     // another
constexpr TColor kViolet = RgbColor(160, 0, 255);

// A grey picture with a teal band and a violet disc at (x, y).
WorkImage Picture(int w, int h, double x, double y, double r) {
  WorkImage image(w, h);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      image.SetPixel(i, j,
                     std::hypot(i - x, j - y) <= r ? kViolet
                     : (i + j) % 9 < 3             ? kTeal
                                                   : kGrey);
  return image;
}

// A file measured as the batch does, with what the search drew.
struct Measured {
  WorkImage image;
  SpotResult result;
  RecordingSurface drawn;

  Measured(WorkImage picture, int radius) : image(std::move(picture)) {
    LineRecorder console;
    result = FindSpot(image, FixedRadiusText(std::to_string(radius)), drawn, console);
  }
  MeasuredFile File() const { return {image, result, drawn.Drawn()}; }
};

std::uint32_t Opaque(TColor c) { return 0xFF000000u | c; }

TEST(Thumbnail, ASmallSquareIsTheWindowsViewAfterFind) {
  ASSERT_TRUE(IsSpotColor(kViolet));
  ASSERT_FALSE(IsSpotColor(kTeal));
  ASSERT_FALSE(IsSpotColor(kGrey));
  struct Case {
    int w, h, radius;
    double x, y;
  } cases[] = {
      {120, 100, 20, 63, 47},  // inside the picture
      {30, 30, 20, 14, 16},    // the square reaches past the picture on every side
      {50, 40, 0, 25, 20},     // one pixel
  };
  for (const Case& c : cases) {
    const Measured m(Picture(c.w, c.h, c.x, c.y, 3), c.radius);
    // The window: the picture at the top-left corner, then Find.
    CanvasSurface window(c.w, c.h, 0);
    window.ShowImage(m.image, {0, 0, c.w, c.h});
    LineRecorder console;
    FindSpot(m.image, FixedRadiusText(std::to_string(c.radius)), window, console);

    const Thumbnail t = MakeThumbnail(m.File());
    const int side = 2 * c.radius + 1;
    ASSERT_EQ(t.side, side);
    ASSERT_EQ(t.Indices().size(), static_cast<std::size_t>(side * side));
    ASSERT_LE(t.palette.size(), 256u);
    int white = 0, green = 0;
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) {
        const std::int64_t x = m.result.x_first + i, y = m.result.y_first + j;
        const std::uint32_t got = t.palette.at(t.Index(i, j));
        white += got == Opaque(kWhite);
        green += got == Opaque(0x008000);
        if (x >= 0 && y >= 0 && x < c.w && y < c.h) {
          EXPECT_EQ(got, Opaque(window.ColorAt(x, y))) << x << "," << y;
        } else {
          // No picture there: transparent, unless the cross runs over it.
          bool drawn = false;
          for (const auto& p : m.drawn.Drawn()) drawn |= p.x == x && p.y == y;
          EXPECT_EQ(got >> 24, drawn ? 0xFFu : 0u) << x << "," << y;
        }
      }
    if (c.radius > 0) {
      EXPECT_GT(white, 0) << c.w;
      EXPECT_GT(green, 2 * c.radius) << c.w;
    }
  }
}

TEST(Thumbnail, AReducedSquareAveragesThePictureAndKeepsTheMarksSharp) {
  // Columns alternately black and white: a mean gives grey, picking one
  // pixel per thumbnail pixel would give black or white.
  ASSERT_FALSE(IsSpotColor(0));
  ASSERT_FALSE(IsSpotColor(kWhite));
  WorkImage image(500, 500);
  for (int j = 0; j < 500; ++j)
    for (int i = 0; i < 500; ++i)
      image.SetPixel(i, j, std::hypot(i - 300.0, j - 260.0) <= 4 ? kViolet : i % 2 ? kWhite : 0);
  const Measured m(std::move(image), 160);  // a square of 321 pixels
  const Thumbnail t = MakeThumbnail(m.File());
  ASSERT_EQ(t.side, 161);
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return t.palette.at(t.Index(ThumbnailBin(x - m.result.x_first, 321, 161),
                                ThumbnailBin(y - m.result.y_first, 321, 161)));
  };
  int grey = 0;
  for (std::int64_t x = m.result.x_first; x <= m.result.x_last; x += 2)
    grey += at(x, m.result.y_first) == Opaque(kGrey);
  EXPECT_GE(grey, 155);
  // The cross: 60 pixels each way from the rounded centroid, unbroken.
  const std::int64_t xc = std::lround(250 + m.result.SpotX), yc = std::lround(250 - m.result.SpotY);
  for (std::int64_t d = -30; d < 30; ++d) {
    EXPECT_EQ(at(xc + d, yc), Opaque(0x008000)) << d;
    EXPECT_EQ(at(xc, yc + d), Opaque(0x008000)) << d;
  }
  EXPECT_EQ(at(302, 262), Opaque(kWhite));  // a spot pixel off the cross
}

// A square shown pixel for pixel gives, whatever the runs of its rows, what
// the rule gives pixel by pixel: each cell an entry in the order first met
// (rows top down, each left to right), coloured the mean of its pixels, and
// transparent where the square is past the picture. The pictures have runs
// of one cell from 1 to 40 pixels, rows that cross 64 pixels, and squares
// past each side and smaller than 4 pixels.
TEST(Thumbnail, PixelForPixelGivesEveryCellTheMeanOfItsPixels) {
  std::uint32_t state = 99;  // a fixed sequence, the same every run
  const auto next = [&](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  WorkImage image(300, 220);
  for (int y = 0; y < 220; ++y) {
    for (int x = 0; x < 300;) {
      // A run near one colour (a cell's edge now and then), then another.
      const int length = 1 + static_cast<int>(next(40));
      const int base = 16 * static_cast<int>(next(16));
      for (int k = 0; k < length && x < 300; ++k, ++x)
        image.SetPixel(
            x, y, RgbColor(base + next(24), 255 - base - next(8), (base * 3 + next(40)) % 256));
    }
  }
  struct Square {
    std::int64_t x_first, y_first, side;
  } squares[] = {
      {70, 30, 161},    // inside, rows of three words
      {-50, -20, 161},  // past the left and top
      {200, 120, 161},  // past the right and bottom
      {10, 10, 3},      // fewer than 4 pixels a row
      {298, 5, 17},     // two columns of picture, the rest past the right
      {100, 40, 161},   // inside again, after squares past the picture
      {-200, 10, 41},   // beside the picture, missing it: all transparent
  };
  const std::vector<RecordingSurface::Pixel> none;
  Thumbnail reused;  // made again and again into the same room
  for (const Square& q : squares) {
    SpotResult result;
    result.x_first = q.x_first;
    result.x_last = q.x_first + q.side - 1;
    result.y_first = q.y_first;
    result.y_last = q.y_first + q.side - 1;
    const Thumbnail t = MakeThumbnail({image, result, none});
    ASSERT_EQ(t.side, q.side);

    // The rule, pixel by pixel.
    std::vector<std::uint32_t> palette{0};
    std::vector<std::uint8_t> indices;
    std::map<int, std::size_t> entry_of;
    std::map<int, std::array<std::uint64_t, 4>> sums;
    for (std::int64_t y = q.y_first; y < q.y_first + q.side; ++y)
      for (std::int64_t x = q.x_first; x < q.x_first + q.side; ++x) {
        if (x < 0 || y < 0 || x >= 300 || y >= 220) {
          indices.push_back(0);
          continue;
        }
        const TColor c = image.Pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        const int cell = CubeIndex(c);
        if (!entry_of.count(cell)) {
          entry_of[cell] = palette.size();
          palette.push_back(0);
        }
        indices.push_back(static_cast<std::uint8_t>(entry_of[cell]));
        auto& sum = sums[cell];
        sum[0] += RedOf(c);
        sum[1] += GreenOf(c);
        sum[2] += BlueOf(c);
        ++sum[3];
      }
    for (const auto& cell_sum : sums) {
      const std::array<std::uint64_t, 4>& sum = cell_sum.second;
      const auto mean = [&](std::uint64_t v) {
        return static_cast<unsigned>((v + sum[3] / 2) / sum[3]);
      };
      palette[entry_of[cell_sum.first]] =
          Opaque(RgbColor(mean(sum[0]), mean(sum[1]), mean(sum[2])));
    }
    EXPECT_EQ(t.palette, palette) << q.x_first << "," << q.y_first;
    EXPECT_EQ(t.Indices(), indices) << q.x_first << "," << q.y_first;
    MakeThumbnail({image, result, none}, kThumbnailMaxSide, reused);
    EXPECT_EQ(reused.side, t.side);
    EXPECT_EQ(reused.palette, palette) << q.x_first << "," << q.y_first;
    EXPECT_EQ(reused.Indices(), indices) << q.x_first << "," << q.y_first;
    // Each row as PNG's image data: its filter byte 0, then its indices.
    for (const Thumbnail* made : {&t, static_cast<const Thumbnail*>(&reused)}) {
      ASSERT_EQ(made->rows.size(), made->RowBytes() * static_cast<std::size_t>(q.side));
      for (std::size_t at = 0; at < made->rows.size(); at += made->RowBytes())
        EXPECT_EQ(made->rows[at], 0) << q.x_first << "," << q.y_first << " row " << at;
    }
  }
}

// Each form of a thumbnail row's pass (plain, SSE2, AVX2, as the processor
// has them) gives what the rule gives, for rows of every length a thumbnail
// has, of random colours, of colours at the levels' edges and of long runs.
TEST(Thumbnail, EveryFormOfTheRowPassGivesTheRulesWords) {
  using namespace detail;
  std::uint32_t state = 5;  // a fixed sequence, the same every run
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  // Values near where a channel's level changes (31/32, 95/96, ...).
  const unsigned edges[] = {0, 31, 32, 33, 95, 96, 97, 159, 160, 161, 223, 224, 225, 255};
  for (int kind = 0; kind < 3; ++kind) {
    for (std::size_t n = 1; n <= static_cast<std::size_t>(kThumbnailMaxSide); ++n) {
      std::vector<TColor> row(n);
      for (std::size_t i = 0; i < n; ++i) {
        const unsigned r = next();
        row[i] = kind == 0   ? (r & 0x00FFFFFF) | (i % 7 == 0 ? 0x5A000000u : 0u)  // top byte too
                 : kind == 1 ? RgbColor(edges[r % 14], edges[(r >> 4) % 14], edges[(r >> 8) % 14])
                 : i == 0 || r % 23 == 0 ? RgbColor(r % 256, (r >> 8) % 256, (r >> 16) % 256)
                                         : row[i - 1];
      }
      // The rule.
      std::vector<std::uint32_t> levels(n);
      std::vector<std::uint64_t> sums(n + 1, 0);
      RowStarts starts{};
      for (std::size_t i = 0; i < n; ++i) {
        levels[i] = LevelsOf(row[i]);
        sums[i + 1] = sums[i] + ((row[i] & 0xFFu) | std::uint64_t{(row[i] >> 8) & 0xFFu} << 16 |
                                 std::uint64_t{(row[i] >> 16) & 0xFFu} << 32 |
                                 std::uint64_t{row[i] >> 24} << 48);
        if (i == 0 || levels[i] != levels[i - 1]) starts[i / 64] |= std::uint64_t{1} << (i % 64);
      }
      starts[n / 64] |= std::uint64_t{1} << (n % 64);
      for (RowPassForm form : {RowPassForm::kPlain, RowPassForm::kSse2, RowPassForm::kAvx2}) {
        if (!RowPassRuns(form)) continue;
        std::vector<std::uint32_t> got_levels(n, 0xDEADBEEF);
        std::vector<std::uint64_t> got_sums(n + 1, 7);
        RowStarts got_starts{};
        got_starts.fill(~std::uint64_t{0});
        RowPassAs(form, row.data(), n, got_levels.data(), got_sums.data(), got_starts);
        const std::string what = "form " + std::to_string(static_cast<int>(form)) + ", kind " +
                                 std::to_string(kind) + ", " + std::to_string(n) + " pixels";
        ASSERT_EQ(got_levels, levels) << what;
        ASSERT_EQ(got_sums, sums) << what;
        ASSERT_EQ(got_starts, starts) << what;
      }
    }
  }
}

// The size of a PNG file from its header.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& png) {
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png.at(at + i));
    return v;
  };
  return {be32(16), be32(20)};
}

TEST(Thumbnail, ADarkNoisyBackgroundKeepsItsOwnColours) {
  // A camera's dark frame: each channel 6 to 37, bluish; the nearest levels
  // of the cube (0 and 64) would turn it black, navy and teal.
  std::uint32_t state = 777;  // a fixed sequence, the same every run
  const auto noise = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) % 24);
  };
  WorkImage image(121, 121);
  for (int j = 0; j < 121; ++j)
    for (int i = 0; i < 121; ++i)
      image.SetPixel(i, j,
                     std::hypot(i - 70.0, j - 50.0) <= 3
                         ? kViolet
                         : RgbColor(6 + noise(), 8 + noise(), 14 + noise()));
  const Measured m(std::move(image), 60);
  const Thumbnail t = MakeThumbnail(m.File());
  ASSERT_EQ(t.side, 121);
  std::size_t background = 0;
  for (std::uint8_t index : t.Indices()) {
    const std::uint32_t c = t.palette.at(index);
    if (c == Opaque(kWhite) || c == Opaque(0x008000)) continue;  // the spot, the cross
    ++background;
    const int r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    EXPECT_GE(r, 6);
    EXPECT_LE(r, 30);
    EXPECT_GE(g, 8);
    EXPECT_LE(g, 32);
    EXPECT_GE(b, 14);
    EXPECT_LE(b, 38);
    EXPECT_LT(r, b);  // still bluish
  }
  EXPECT_GT(background, 121u * 121 * 9 / 10);
  // Few colours, so a small picture at full size in one encoding.
  EXPECT_LE(t.palette.size(), 1 + 2 + 8u);
  EXPECT_LE(ReportThumbnail(m.File()).size(), kThumbnailMaxBytes);
  EXPECT_EQ(PngSize(ReportThumbnail(m.File())).first, 121u);
}

TEST(Thumbnail, PngGivesBackEveryPixelThroughOurDecoder) {
  const Measured m(Picture(30, 30, 14, 16, 3), 20);
  const Thumbnail t = MakeThumbnail(m.File());
  const std::string png = ThumbnailPng(t);
  ASSERT_EQ(PngSize(png), std::make_pair(41u, 41u));
  std::vector<std::uint32_t> pixels(41 * 41);
  ASSERT_EQ(KelvarnPngDecode(reinterpret_cast<const std::uint8_t*>(png.data()), png.size(), 41, 41,
                             pixels.data()),
            0);
  int transparent = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_EQ(pixels[i], t.palette[t.Indices()[i]]) << i;
    transparent += pixels[i] >> 24 == 0;
  }
  EXPECT_GT(transparent, 0);
  // The same pixels always give the same bytes.
  EXPECT_EQ(ThumbnailPng(MakeThumbnail(m.File())), png);
}

// Rows given as the image data holds them (each after its filter byte) make
// the same file as the bare indices, with less room.
TEST(PngEncoder, RowsWithTheirFilterBytesMakeTheSameFile) {
  const std::uint32_t palette[3] = {0, 0xFF102030u, 0xFFFFFFFFu};
  for (const auto& [width, height] : {std::pair{1u, 1u}, {7u, 3u}, {161u, 161u}}) {
    std::vector<std::uint8_t> indices, rows;
    for (std::uint32_t y = 0; y < height; ++y) {
      rows.push_back(0);
      for (std::uint32_t x = 0; x < width; ++x) {
        indices.push_back(static_cast<std::uint8_t>((x / 5 + y * y) % 3));
        rows.push_back(indices.back());
      }
    }
    std::uint8_t *from_indices = nullptr, *from_rows = nullptr;
    std::size_t indices_size = 0, rows_size = 0;
    ASSERT_EQ(KelvarnPngEncodePalette(width, height, indices.data(), palette, 3, &from_indices,
                                      &indices_size),
              0);
    const std::size_t room = KelvarnPngRowsScratchBytes(width, height);
    EXPECT_LT(room, KelvarnPngScratchBytes(width, height));
    std::vector<std::uint16_t> scratch((room + 1) / 2);
    auto* const bytes = reinterpret_cast<std::uint8_t*>(scratch.data());
    EXPECT_EQ(KelvarnPngEncodePaletteRowsWith(bytes, room - 1, width, height, rows.data(), palette,
                                              3, &from_rows, &rows_size),
              -1);
    ASSERT_EQ(KelvarnPngEncodePaletteRowsWith(bytes, room, width, height, rows.data(), palette, 3,
                                              &from_rows, &rows_size),
              0);
    EXPECT_EQ(std::vector<std::uint8_t>(from_rows, from_rows + rows_size),
              std::vector<std::uint8_t>(from_indices, from_indices + indices_size))
        << width << "x" << height;
    std::free(from_indices);
    std::free(from_rows);
  }
}

TEST(PngEncoder, RefusesWhatNoPngCanHold) {
  const std::uint8_t indices[4] = {};
  const std::uint32_t palette[1] = {0xFF000000u};
  std::uint8_t* out = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(KelvarnPngEncodePalette(0, 2, indices, palette, 1, &out, &size), -1);
  EXPECT_EQ(KelvarnPngEncodePalette(2, 2, indices, palette, 0, &out, &size), -1);
  EXPECT_EQ(KelvarnPngEncodePalette(2, 2, indices, palette, 257, &out, &size), -1);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(KelvarnPngEncodePalette(2, 2, indices, palette, 1, &out, &size), 0);
  std::uint32_t pixels[4];
  EXPECT_EQ(KelvarnPngDecode(out, size, 2, 2, pixels), 0);
  EXPECT_EQ(pixels[3], 0xFF000000u);
  std::free(out);
}

TEST(Thumbnail, NoisyPicturesAreReducedUntilTheirPngIsSmall) {
  std::uint32_t state = 12345;  // a fixed sequence, the same every run
  const auto noise = [&] {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0xFF;
  };
  WorkImage noisy(161, 161), flat(161, 161);
  for (int j = 0; j < 161; ++j)
    for (int i = 0; i < 161; ++i) {
      noisy.SetPixel(i, j, RgbColor(noise(), noise(), noise()));
      flat.SetPixel(i, j, kGrey);
    }
  struct Case {
    WorkImage image;
    std::uint32_t side;
  } cases[] = {{std::move(flat), 161}, {std::move(noisy), 40}};
  for (const Case& c : cases) {
    const Measured m(c.image, 80);
    const std::string png = ReportThumbnail(m.File());
    EXPECT_LE(png.size(), kThumbnailMaxBytes);
    EXPECT_EQ(PngSize(png).first, c.side);
  }
  EXPECT_EQ(ReportThumbnail(Measured(Picture(20, 20, 5, 5, 1), -1).File()), "");
}

SpotResult Result(double x, double y, double r, std::int64_t count, std::int64_t edge = 0) {
  SpotResult s;
  s.SpotX = x;
  s.SpotY = y;
  s.SpotMaxRadius = r;
  s.count = count;
  s.edge_count = edge;
  s.AllX = x + 1;
  s.AllY = y - 1;
  s.AllMaxRadius = r * 2;
  s.groups = count > 0 ? 1 : 0;
  return s;
}

// The CSV and the page take their columns from the one table: a column in
// both shows the same text in each, for a measured file and for one that
// could not be measured, and the headers name the table's columns in its
// order; the main spot's columns are on the page only in a run that
// measures the main spot, the whole spot's only in one that does not.
TEST(ColumnTable, TheCsvAndThePageShowTheSameCellsInTheTablesOrder) {
  const std::regex cell("<t[dh](?: [^>]*)?>(.*?)</t[dh]>");
  const auto page_cells = [&](const std::string& row) {
    std::vector<std::string> cells;
    for (auto it = std::sregex_iterator(row.begin(), row.end(), cell); it != std::sregex_iterator();
         ++it)
      cells.push_back((*it)[1]);
    return cells;
  };
  const auto csv_cells = [](const std::string& row) {
    std::vector<std::string> cells;
    std::istringstream in(row + ",");
    for (std::string c; std::getline(in, c, ',');) cells.push_back(c);
    return cells;
  };
  const std::vector<std::string> csv_header = csv_cells(ReportHeader());
  // Without an alignment, and with every scale (the page shows its columns).
  Alignment aligned;
  aligned.pixel_size = 3.45e-6;
  aligned.focal_length = 0.2;
  for (bool main : {false, true}) {
    FileRecord measured =
        MeasuredRecord("a.jpg", Result(-1.25, 2, 3.5, 120, 2), true, std::nullopt, "PNG");
    CompleteMeasured(measured, CentroidRule::kFirst100, aligned);
    measured.iso_time = "2026-01-02T03:04:05.000+01:00";
    FileRecord failed = FailedRecord("b.jpg", std::nullopt, "JPEG error #53.");
    failed.iso_time = "2026-01-02T03:04:06.000+01:00";
    measured.main_measured = failed.main_measured = main;
    for (const Alignment& alignment : {Alignment{}, aligned})
      for (const FileRecord* record : {&measured, &failed}) {
        const std::vector<std::string> page_header = page_cells(HtmlTableHeader(main, alignment));
        const std::vector<std::string> csv = csv_cells(ReportRow(*record));
        // (The thumbnail's cell holds markup of its own; its text is not compared.)
        const std::vector<std::string> page = page_cells(HtmlRow(7, *record, 160, alignment));
        ASSERT_EQ(csv.size(), csv_header.size());
        ASSERT_EQ(page.size(), page_header.size());
        std::size_t in_csv = 0, on_page = 0;
        for (const Column& column : kColumns) {
          const bool shown = column.OnPage(main, alignment);
          if (column.csv != nullptr) {
            EXPECT_EQ(csv_header.at(in_csv), column.csv);
          }
          if (shown) {
            EXPECT_EQ(page_header.at(on_page), column.page);
          }
          if (column.csv != nullptr && shown) {
            EXPECT_EQ(csv.at(in_csv), page.at(on_page)) << column.csv << " of " << record->name;
          }
          if (column.kind == CellKind::kPlace) {
            EXPECT_EQ(page.at(on_page), "7");
          }
          in_csv += column.csv != nullptr;
          on_page += shown;
        }
        EXPECT_EQ(in_csv, csv_header.size());
        EXPECT_EQ(on_page, page.size());
      }
    EXPECT_EQ(
        ReportRow(failed),
        "b.jpg,,,,,unreadable,,,,,,JPEG error #53.,2026-01-02T03:04:06.000+01:00,,,,,,,,,,,,,,,,"
        ",,,,,,,,,,,,,0");
    EXPECT_NE(HtmlRow(1, failed, 160).find("<td class=\"message\">JPEG error #53.</td></tr>"),
              std::string::npos);
  }
}

TEST(HtmlRow, OneLineWithTheCsvFiguresAndTheThumbnail) {
  FileRecord record =
      MeasuredRecord("a<b>.jpg", Result(-1.25, 2, 3.5, 120, 2), true, std::nullopt, "PNG");
  record.iso_time = "2026-01-02T03:04:05.000+01:00";
  const std::string row = HtmlRow(3, record, 160);
  EXPECT_EQ(row,
            "<tr id=\"f3\" class=\"flagged\"><td class=\"num\">3</td><td class=\"name\">"
            "a&lt;b&gt;.jpg</td><td class=\"num\">-1.250</td><td class=\"num\">2.000</td>"
            "<td class=\"num\">3.500</td><td class=\"num\">120</td><td class=\"flags\">"
            "too-many;edge;damaged</td><td class=\"num\">-0.250</td><td class=\"num\">1.000</td>"
            "<td class=\"num\">7.000</td><td class=\"num\">1</td><td class=\"time\">"
            "2026-01-02T03:04:05.000+01:00</td><td class=\"sq\"><a "
            "class=\"zoom\" id=\"v3\" "
            "href=\"#shut\" title=\"a&lt;b&gt;.jpg\"></a><a href=\"#v3\"><img "
            "src=\"data:image/png;base64,UE5H\" width=\"160\" height=\"160\" alt=\"search "
            "square of file 3\"></a></td></tr>\n");
  const std::string plain =
      HtmlRow(1, MeasuredRecord("a.jpg", Result(0, 0, 0, 5), false, std::nullopt), 160);
  EXPECT_EQ(plain.find("flagged"), std::string::npos);
  EXPECT_EQ(plain.find("<img"), std::string::npos);
}

TEST(SvgPlots, FlaggedFilesAndFilesWithoutASpotAreMarkedAndLinked) {
  RunRecord record;
  for (int i = 1; i <= 12; ++i) {
    const double x = std::sin(i) * 20, y = std::cos(i) * 20;
    // 4, 8, 12 without a spot; 5 and 10 flagged edge (inside the scale).
    record.Take(MeasuredRecord("f" + std::to_string(i) + ".jpg",
                               Result(x, y, 3 + i % 3, i % 4 == 0 ? 0 : 10, i % 5 == 0 ? 1 : 0),
                               false, std::nullopt));
  }
  const std::vector<PlotPoint>& points = record.Points();
  const RunStatistics stats = record.Statistics();
  const std::string square = "h8v8h-8z", tick = "v-9";  // one of each in the legends
  const std::string drift = DriftPlot(points, stats, CentroidRule::kFirst100),
                    radius = RadiusPlot(points, stats, CentroidRule::kFirst100),
                    scatter = ScatterPlot(points, stats, CentroidRule::kFirst100, 80.0);
  for (const std::string* svg : {&drift, &radius, &scatter}) {
    EXPECT_EQ(Count(*svg, "<svg"), 1u);
    EXPECT_EQ(svg->substr(svg->size() - 6), "</svg>");
  }
  // 5 and 10 lie within the clean files' range of both measures here.
  EXPECT_EQ(Count(drift, square), 2 * 2 + 1u);  // on SpotX and on SpotY
  EXPECT_EQ(Count(radius, square), 2 + 1u);
  EXPECT_EQ(Count(scatter, square), 2 + 1u);
  EXPECT_EQ(Count(drift, tick), 3 + 1u);
  EXPECT_EQ(Count(radius, tick), 3 + 1u);
  EXPECT_EQ(Count(drift, "No spot found"), 0u);
  // Every mark links to its file's row: 9 spots twice and 3 ticks.
  EXPECT_EQ(Count(drift, "<a href=\"#f"), 9 * 2 + 3u);
  EXPECT_EQ(Count(drift, "<a href=\"#f5\">"), 2u);
  EXPECT_EQ(Count(drift, "<a href=\"#f4\">"), 1u);
  EXPECT_EQ(Count(scatter, "<a href=\"#f"), 9u);

  RunRecord none;
  none.Take(MeasuredRecord("a.jpg", Result(0, 0, 0, 0), false, std::nullopt));
  EXPECT_NE(
      DriftPlot(none.Points(), none.Statistics(), CentroidRule::kFirst100).find("No spot found"),
      std::string::npos);
  EXPECT_NE(
      ScatterPlot({}, RunStatistics{}, CentroidRule::kFirst100, std::nullopt).find("No spot found"),
      std::string::npos);
}

class HtmlReportTest : public testing::Test {
 protected:
  HtmlReportTest() {
    dir_ = fs::temp_directory_path() / ("kelvarn-html-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~HtmlReportTest() override { fs::remove_all(dir_); }
  std::size_t Entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(HtmlReportTest, ThePageAppearsWholeAtTheEndWithItsRowsInOrder) {
  const fs::path path = dir_ / "report.html";
  const mode_t mask = ::umask(027);
  {
    HtmlReport report(path, {"/shots", "2025-01-02 03:04:05 +0000", "$10"});
    RunRecord record;
    const auto add = [&](const std::string& name, const SpotResult& result, bool damaged,
                         std::string_view png) {
      report.Take(MeasuredRecord(name, result, damaged, std::nullopt, std::string(png)));
      record.Take(MeasuredRecord(name, result, damaged, std::nullopt));
    };
    add("b.jpg", Result(1, 2, 3, 10), false, "PNG");
    add("a.jpg", Result(0, 0, 0, 0), false, "PNG");
    add("c.jpg", Result(-1, 1, 4, 12, 1), true, "");
    add("d.jpg", Result(-1, 4, 5, 12), false, "");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(Entries(), 0u);  // the rows wait in an unnamed file
    report.Write(record, 5, "The run ended at a failure: e.jpg: JPEG error #53.");
  }
  ::umask(mask);
  EXPECT_EQ(Entries(), 1u);
  EXPECT_EQ(fs::status(path).permissions(), static_cast<fs::perms>(0640));
  const std::string page = Read(path);
  EXPECT_EQ(page.substr(0, 16), "<!DOCTYPE html>\n");
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  const std::size_t b = page.find("\"name\">b.jpg<"), a = page.find("\"name\">a.jpg<"),
                    c = page.find("\"name\">c.jpg<");
  EXPECT_LT(b, a);
  EXPECT_LT(a, c);
  EXPECT_NE(c, std::string::npos);
  for (const char* part : {
           "<td id=\"files\">4<",
           "<td id=\"found\">3<",
           "<td id=\"clean\">2<",
           "<td id=\"flag-none\"><a href=\"#flagged-none\">1</a><",
           "<td id=\"flag-edge\"><a href=\"#flagged-edge\">1</a><",
           "<td id=\"flag-damaged\"><a href=\"#flagged-damaged\">1</a><",
           "<td id=\"flag-too-many\">0<",
           "<td id=\"radius\">16 pixels (given as $10)<",
           "e.jpg: JPEG error #53. 4 of 5 files were measured.",
           // The flagged list: each name a link to its row.
           "<p id=\"flagged-edge\"><b>edge</b> (1): <a href=\"#f3\">c.jpg</a></p>",
           "<p id=\"flagged-none\"><b>none</b> (1): <a href=\"#f2\">a.jpg</a></p>",
           // SpotX over the clean files b and d (1 and -1), then over the
           // three with a spot (1, -1, -1).
           "<tr id=\"stat-spot_x\"><th>SpotX</th><td class=\"num\" id=\"spot_x-clean-mean\">0.000<",
           "id=\"spot_x-clean-sd\">1.414<",
           "id=\"spot_x-clean-p2p\">2.000<",
           "id=\"spot_x-all-mean\">-0.333<",
           "id=\"spot_x-all-sd\">1.155<",
           // By place (no times): SpotY 2 at place 1, 4 at place 4.
           "id=\"spot_y-clean-drift\">0.66667<",
           "id=\"spot_y-clean-residual\">&ndash;<",
       })
    EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(Count(page, "<svg"), 3u);
  EXPECT_EQ(Count(page, "<tr id=\"f"), 4u);
  // The summary to paste: plain lines.
  const std::size_t summary = page.find("<pre id=\"summary\">");
  ASSERT_NE(summary, std::string::npos);
  for (const char* line :
       {"\nFiles: 4, spots found: 3, clean: 2; flagged: none 1, edge 1, damaged 1\n",
        "\nFlagged edge: c.jpg\n", "\nFlagged none: a.jpg\n"})
    EXPECT_LT(page.find(line, summary), page.find("</pre>", summary)) << line;
  EXPECT_EQ(page.find("http-equiv=\"refresh\""), std::string::npos);
}

TEST_F(HtmlReportTest, ANewReportReplacesAnOldOneOnlyWhenFinished) {
  const fs::path path = dir_ / "report.html";
  std::ofstream(path) << "old";
  {
    HtmlReport report(path, {"/shots", "now", "80"});
    report.Take(MeasuredRecord("a.jpg", Result(1, 2, 3, 10), false, std::nullopt, "PNG"));
  }  // never finished: a failure of the report itself
  EXPECT_EQ(Read(path), "old");
  EXPECT_EQ(Entries(), 1u);
  HtmlReport report(path, {"/shots", "now", "80"});
  RunRecord record;
  report.Write(record, 0, "");
  EXPECT_NE(Read(path).find("<td id=\"files\">0<"), std::string::npos);
  EXPECT_EQ(Read(path).find("class=\"ended\""), std::string::npos);
  // A watch writes its page again and again: each time whole, with every
  // row so far, reloading itself until the end.
  report.Take(MeasuredRecord("a.jpg", Result(1, 2, 3, 10), false, std::nullopt, "PNG"));
  record.Take(MeasuredRecord("a.jpg", Result(1, 2, 3, 10), false, std::nullopt));
  report.Write(record, 0, "", true);
  EXPECT_EQ(Count(Read(path), "<tr id=\"f"), 1u);
  EXPECT_NE(Read(path).find("http-equiv=\"refresh\""), std::string::npos);
  report.Take(MeasuredRecord("b.jpg", Result(1, 2, 3, 10), false, std::nullopt, "PNG"));
  record.Take(MeasuredRecord("b.jpg", Result(1, 2, 3, 10), false, std::nullopt));
  report.Write(record, 0, "");
  EXPECT_EQ(Count(Read(path), "<tr id=\"f"), 2u);
  EXPECT_EQ(Read(path).find("http-equiv=\"refresh\""), std::string::npos);
  EXPECT_EQ(Entries(), 1u);
}

// A watch's live page holds the latest rows only, and says so; its last
// page holds every row.
TEST_F(HtmlReportTest, ALivePageHoldsTheLatestRowsAndTheLastPageAll) {
  const fs::path path = dir_ / "live.html";
  HtmlReport report(path, {"/shots", "now", "80"});
  RunRecord record;
  const std::size_t files = HtmlReport::kLiveRows + 5;
  for (std::size_t i = 1; i <= files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".jpg";
    report.Take(MeasuredRecord(name, Result(1, 2, 3, 10), false, std::nullopt, "PNG"));
    record.Take(MeasuredRecord(name, Result(1, 2, 3, 10), false, std::nullopt));
    if (i == HtmlReport::kLiveRows) {
      report.Write(record, 0, "", true);
      EXPECT_EQ(Count(Read(path), "<tr id=\"f"), HtmlReport::kLiveRows);
      EXPECT_EQ(Read(path).find("id=\"latest\""), std::string::npos);  // all of them yet
    }
  }
  report.Write(record, 0, "", true);
  const std::string live = Read(path);
  EXPECT_EQ(Count(live, "<tr id=\"f"), HtmlReport::kLiveRows);
  EXPECT_EQ(live.find("<tr id=\"f5\""), std::string::npos);
  EXPECT_NE(live.find("<tr id=\"f6\""), std::string::npos);
  EXPECT_NE(live.find("<tr id=\"f" + std::to_string(files) + "\""), std::string::npos);
  EXPECT_NE(live.find("latest " + std::to_string(HtmlReport::kLiveRows) + " of the " +
                      std::to_string(files) + " files"),
            std::string::npos);
  EXPECT_NE(live.find("<td id=\"files\">" + std::to_string(files) + "<"), std::string::npos);
  EXPECT_EQ(live.substr(live.size() - 8), "</html>\n");
  report.Write(record, 0, "");
  const std::string last = Read(path);
  EXPECT_EQ(Count(last, "<tr id=\"f"), files);
  EXPECT_EQ(last.find("id=\"latest\""), std::string::npos);
}

TEST_F(HtmlReportTest, AnUnusablePlaceIsTheIoFailureAtOnce) {
  const std::pair<fs::path, int> cases[] = {{dir_ / "missing" / "r.html", ENOENT}, {dir_, EISDIR}};
  for (const auto& [path, code] : cases) {
    try {
      HtmlReport report(path, {"/shots", "now", "80"});
      ADD_FAILURE() << path;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, code) << path;
    }
  }
}

// A measured file whose main spot was measured, at (x, y) right and up from
// the centre of a 41 x 41 square, fitted there unless `fit` is false (then
// the weighted centre stands).
FileRecord MainRecord(const std::string& name, double x, double y, std::int64_t count,
                      std::int64_t edge, bool damaged, const MainSpot& main) {
  SpotResult s = Result(x, y, 3, count, edge);
  s.x_first = s.y_first = 0;
  s.x_last = s.y_last = 40;
  s.main = main;
  s.main.x = s.main.weighted_x = s.main.fit_x = 20 + x;
  s.main.y = s.main.weighted_y = s.main.fit_y = 20 - y;
  FileRecord r = MeasuredRecord(name, s, damaged, std::nullopt);
  r.main_measured = true;
  return r;
}

// Which files the reports count as clean when they lead with the main
// spot: a main spot with none of the flags that spoil its centre, where
// too-many (more than 100 spot pixels) spoils only the stored rule's
// figures. The statistics, the page's header, counts, rows and marks and
// the JSON report all say the same of each file; the same files without a
// main-spot measure keep the stored rule.
TEST_F(HtmlReportTest, TheCleanFilesHaveAMainSpotAndNoFlagThatSpoilsItsCentre) {
  MainSpot good;
  good.found = good.weighted = good.fit = good.d4s = true;
  good.pixels = 40;
  good.fit_sd = 0.05;
  good.fit_w_major = good.fit_w_minor = 3;
  const auto with = [&](auto change) {
    MainSpot m = good;
    change(m);
    return m;
  };
  struct Case {
    const char* flag;  // the one flag the file has ("" for none)
    FileRecord record;
    bool clean, stored_clean;
  };
  const std::vector<Case> cases = {
      {"", MainRecord("plain.jpg", 0.5, 0.5, 40, 0, false, good), true, true},
      {"too-many", MainRecord("large.jpg", 0.6, 0.4, 150, 0, false, good), true, false},
      {"none", MainRecord("specks.jpg", 0.4, 0.6, 5, 0, false, with([](MainSpot& m) {
                            m = MainSpot{};
                            m.specks = 2;
                          })),
       false, true},
      {"several",
       MainRecord("two.jpg", 0.7, 0.5, 40, 0, false, with([](MainSpot& m) { m.several = true; })),
       false, true},
      {"edge",
       MainRecord("edge.jpg", 0.5, 0.7, 40, 2, false, with([](MainSpot& m) { m.edge = true; })),
       false, false},
      {"saturated", MainRecord("bright.jpg", 0.3, 0.5, 40, 0, false, with([](MainSpot& m) {
                                 m.saturated = true;
                               })),
       false, true},
      {"damaged", MainRecord("cut.jpg", 0.5, 0.3, 40, 0, true, good), false, false},
      {"fit-failed",
       MainRecord("unfitted.jpg", 0.6, 0.6, 40, 0, false, with([](MainSpot& m) { m.fit = false; })),
       false, true},
      {"unreadable", FailedRecord("broken.jpg", std::nullopt, "JPEG error #53."), false, false},
  };
  const fs::path path = dir_ / "report.html";
  HtmlReport report(path, {"/shots", "now", "20"});
  RunRecord record;
  JsonFiles files;
  for (Case c : cases) {
    c.record.main_measured = true;
    EXPECT_EQ(IsClean(c.record), c.clean) << c.flag;
    ShownFlags expected;
    for (std::size_t f = 0; f < kShownFlagCount; ++f)
      expected[f] = std::string(kShownFlagNames[f]) == c.flag;
    EXPECT_EQ(ShownFlagsOf(c.record), expected) << c.flag;
    for (RecordSink* sink : {static_cast<RecordSink*>(&report), static_cast<RecordSink*>(&record),
                             static_cast<RecordSink*>(&files)})
      sink->Take(c.record);
  }
  const RunStatistics st = record.Statistics();
  ASSERT_TRUE(st.main);
  EXPECT_EQ(st.clean, 2u);
  EXPECT_EQ(st.found, cases.size() - 2);  // not the specks only, nor the unreadable file
  // The stored rule's clean files (its own table): a spot and no stored flag.
  EXPECT_EQ(st.clean_first100, 5u);
  EXPECT_EQ(st.clean_stats[kBestX].Count(), 2u);
  EXPECT_DOUBLE_EQ(st.clean_stats[kBestX].Mean(), 0.55);
  // Every file with a centre counts among all files, the unfitted one by its
  // weighted centre.
  EXPECT_EQ(st.all_stats[kBestX].Count(), cases.size() - 2);
  EXPECT_EQ(st.all_stats[kBestRadius].Count(), cases.size() - 3);
  EXPECT_EQ(st.stability[2].count, 2u);

  report.Write(record, cases.size(), "");
  const std::string page = Read(path);
  EXPECT_NE(page.find("Clean files (a main spot, no flag but too-many)</th><td id=\"clean\">2<"),
            std::string::npos);
  const std::vector<std::string> json_files = files.Entries();
  const std::string json = JsonReport({"/shots", "now", "20"}, record, cases.size(), "", &files);
  EXPECT_NE(json.find("\"clean\": 2,"), std::string::npos);
  EXPECT_NE(json.find("\"lead\": \"best\","), std::string::npos);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string n = std::to_string(i + 1);
    EXPECT_NE(page.find("<tr id=\"f" + n + (c.clean ? "\">" : "\" class=\"flagged\">")),
              std::string::npos)
        << c.flag;
    EXPECT_NE(json_files[i].find(std::string("\"clean\": ") + (c.clean ? "true" : "false")),
              std::string::npos)
        << c.flag;
    if (*c.flag == '\0') continue;
    const std::string flag = c.flag;
    EXPECT_NE(page.find("<td id=\"flag-" + flag + "\"><a href=\"#flagged-" + flag + "\">1</a><"),
              std::string::npos)
        << flag;
    EXPECT_NE(json.find("\"" + flag + "\": 1"), std::string::npos) << flag;
    EXPECT_NE(json_files[i].find("\"flags\": [\"" + flag + "\"]"), std::string::npos) << flag;
  }
  // The marks: a red square on each file with a centre that is not clean
  // (five of them; one more in the legend), on both plots over the run.
  const std::string scatter = ScatterPlot(record.Points(), st, CentroidRule::kFirst100, 20.0);
  EXPECT_EQ(Count(scatter, "h8v8h-8z"), 5 + 1u);
  EXPECT_EQ(Count(DriftPlot(record.Points(), st, CentroidRule::kFirst100), "h8v8h-8z"), 2 * 5 + 1u);

  // The same files without a main-spot measure: the stored rule, whose
  // flags are the stored ones.
  RunRecord stored;
  for (Case c : cases) {
    c.record.main_measured = false;
    EXPECT_EQ(IsClean(c.record), c.stored_clean) << c.flag;
    stored.Take(c.record);
  }
  const RunStatistics old = stored.Statistics();
  EXPECT_FALSE(old.main);
  EXPECT_EQ(old.clean, 5u);
  EXPECT_EQ(old.found, cases.size() - 1);
  EXPECT_EQ(old.clean_stats[kBestX].Count(), 0u);
  EXPECT_EQ(JsonReport({"/shots", "now", "20"}, stored, cases.size(), "").find("\"per_file\""),
            std::string::npos);
}

}  // namespace
}  // namespace kelvarn::report
