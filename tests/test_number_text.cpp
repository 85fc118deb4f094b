#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/number_text.h"

namespace kelvarn {
namespace {

TEST(FixedText, WidthSevenThreeDecimals) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      // Examples of the format.
      {0, "  0.000"},
      {40.25, " 40.250"},
      {-0.5, " -0.500"},
      {-960, "-960.000"},
      {540, "540.000"},
      {12345.678, "12345.678"},
      {std::sqrt(10.0), "  3.162"},
      {std::sqrt(0.5), "  0.707"},
      // The fourth decimal alone decides: halves go away from zero.
      {0.0625, "  0.063"},
      {-40.0625, "-40.063"},
      {40.0625, " 40.063"},
      {0.0624, "  0.062"},
      {1.0005, "  1.000"},  // stored as 1.000499999...
      {1.0015, "  1.002"},  // stored as 1.0015000000000000568
      {2.0004999, "  2.000"},
      {0.00049999999999999999, "  0.001"},  // 18 digits first: 0.000500000...
      {0.0004999999, "  0.000"},
      {-0.0004, " -0.000"},
      {-0.0005, " -0.001"},
      {999.9995, "1000.000"},  // stored slightly above the half
      {999.9994, "999.999"},
      {9.9995, "  9.999"},  // stored as 9.99949999...
      {9.9996, " 10.000"},
      {-99.9996, "-100.000"},
      {1e20, "100000000000000000000.000"},
      {-1234.5, "-1234.500"},
      {1e-20, "  0.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FixedText(c.value), c.text) << c.value;
}

// A locale whose decimal point is a comma: de_DE compiled into a temporary
// folder when the machine has the locale sources but not the locale.
const char* CommaLocale() {
  if (setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return "de_DE.UTF-8";
  // One folder per user: another user's is not ours to write.
  static const std::string dir =
      testing::TempDir() + "kelvarn-locales-" + std::to_string(::getuid());
  const std::string command =
      "mkdir -p " + dir + " && localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 2>/dev/null";
  if (std::system(command.c_str()) != 0) return nullptr;
  setenv("LOCPATH", dir.c_str(), 1);
  return setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ? "de_DE.UTF-8" : nullptr;
}

TEST(FixedText, NeverUsesTheLocaleDecimalComma) {
  const char* locale = CommaLocale();
  if (locale == nullptr) GTEST_SKIP() << "no locale with a decimal comma can be had here";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5") << "the locale is in force";
  EXPECT_EQ(FixedText(40.25), " 40.250");
  EXPECT_EQ(FixedText(-0.0625), " -0.063");
  setlocale(LC_NUMERIC, "C");
}

TEST(WholeNumberOf, TakesOnlyPlainDecimalsWithinTheRange) {
  struct Case {
    std::string text;
    std::int64_t least, most;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"7", 1, 256, 7},
      {"256", 1, 256, 256},
      {"257", 1, 256, std::nullopt},
      {"0", 1, 256, std::nullopt},
      {"-2147483648", INT32_MIN, INT32_MAX, INT32_MIN},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},
      {"0009", 0, 9, 9},
      {"99999999999999999999999", INT32_MIN, INT32_MAX, std::nullopt},  // no overflow
      {"", 0, 9, std::nullopt},
      {"-", 0, 9, std::nullopt},
      {"+5", 0, 9, std::nullopt},
      {" 5", 0, 9, std::nullopt},
      {"5 ", 0, 9, std::nullopt},
      {"0x5", 0, 9, std::nullopt},
      {"5.0", 0, 9, std::nullopt},
      {"--5", -9, 9, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(WholeNumberOf(c.text, c.least, c.most), c.value) << c.text;
}

}  // namespace
}  // namespace kelvarn
