// The checks of a run's file times: each doubt a row, with the files it
// names, and a sound run without a word.
#include <gtest/gtest.h>

#include "report/time_checks.h"

namespace kelvarn::report {
namespace {

constexpr double kStart = 1772352000;  // 2026-03-01T08:00:00Z

// Files "img001.jpg", ... a minute apart from kStart, from EXIF or not.
std::vector<TimedFile> Series(std::size_t n, bool exif = false) {
  std::vector<TimedFile> files;
  for (std::size_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "img%03zu.jpg", i + 1);
    files.push_back({name, kStart + 60.0 * static_cast<double>(i), exif});
  }
  return files;
}

TEST(CheckTimes, EachDoubtNamesItsFiles) {
  struct Case {
    const char* what;
    std::vector<TimedFile> files;
    std::vector<std::string> kinds;
    std::vector<std::string> first_files;  // of the first warning
  };
  std::vector<Case> cases;
  cases.push_back({"a minute apart, all from EXIF", Series(20, true), {}, {}});
  cases.push_back({"a minute apart, all modification times", Series(20), {}, {}});
  {
    // Copied with cp: half the frames keep EXIF, the others take the copy's
    // modification time, a few milliseconds apart, long after.
    std::vector<TimedFile> files = Series(6, true);
    for (std::size_t i = 3; i < 6; ++i) files[i] = {files[i].name, kStart + 86400 + 0.001 * i};
    cases.push_back({"copied, half with EXIF",
                     files,
                     {"mixed-sources", "long-gap"},
                     {"img004.jpg", "img005.jpg", "img006.jpg"}});
  }
  {
    // Copied without EXIF: 200 frames within 59 ms.
    std::vector<TimedFile> files = Series(200);
    for (std::size_t i = 0; i < files.size(); ++i)
      files[i].time = kStart + 0.059 * static_cast<double>(i) / 199;
    cases.push_back({"copied, no EXIF", files, {"short-span"}, {}});
  }
  {
    // img1, img10, img11, img12, img2, ...: names without leading zeros,
    // each timed by its number.
    std::vector<TimedFile> files;
    for (int n : {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9})
      files.push_back({"img" + std::to_string(n) + ".jpg", kStart + 60.0 * n});
    cases.push_back({"unpadded names", files, {"against-order"}, {"img2.jpg"}});
  }
  {
    std::vector<TimedFile> files = Series(10);
    files[4].time = files[3].time;
    files[5].time = files[3].time;
    cases.push_back({"repeated times", files, {"repeated"}, {"img005.jpg", "img006.jpg"}});
  }
  {
    std::vector<TimedFile> files = Series(10);
    for (std::size_t i = 6; i < files.size(); ++i) *files[i].time += 3600;
    cases.push_back({"an hour's pause", files, {"long-gap"}, {"img007.jpg"}});
  }
  {
    // Two timed files (and one without): too few to doubt.
    std::vector<TimedFile> files = Series(2);
    files.push_back({"broken.jpg", std::nullopt});
    cases.push_back({"too few", files, {}, {}});
  }
  for (const Case& c : cases) {
    const std::vector<TimeWarning> warnings = CheckTimes(c.files);
    std::vector<std::string> kinds;
    for (const TimeWarning& w : warnings) kinds.push_back(w.kind);
    EXPECT_EQ(kinds, c.kinds) << c.what;
    if (warnings.empty()) continue;
    std::vector<std::string> first(
        warnings[0].files.begin(),
        warnings[0].files.begin() + std::min(warnings[0].files.size(), c.first_files.size()));
    EXPECT_EQ(first, c.first_files) << c.what;
    EXPECT_FALSE(warnings[0].text.empty()) << c.what;
  }
}

TEST(CheckTimes, TheLineNamesTheFirstFilesAndCountsTheRest) {
  TimeWarning w{
      "repeated", "3 files have the same time as another file", {"a.jpg", "b\nc.jpg", "d.jpg"}};
  EXPECT_EQ(WarningText(w, 2),
            "3 files have the same time as another file: a.jpg, b\\nc.jpg, and 1 more");
  EXPECT_EQ(WarningText({"short-span", "all within 0.059 s", {}}), "all within 0.059 s");
}

}  // namespace
}  // namespace kelvarn::report
