/*
 * Looks for reasons to distrust a run's file times. CheckTimes keeps pointers to the files that
 * have a time, tests their sources and the run's own order, then sorts the pointers and passes
 * them to CheckSteps, which measures the span and the steps between neighbours. The order test
 * reads the unsorted input, since sorting would hide what it looks for. WarningText later turns
 * one warning into a printable line.
 */
#include "report/time_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/visible_text.h"

namespace kelvarn::report {

namespace {

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The files whose time comes before that of a file earlier in the run.
std::vector<std::string> AgainstOrder(const std::vector<TimedFile>& files) {
  // Each time is compared with the latest one so far, not with the file just before: times 10, 30,
  // 20, 25 report both 20 and 25. Equal times are not late.
  std::vector<std::string> late;
  std::optional<double> latest;
  for (const TimedFile& f : files) {
    if (!f.time) continue;
    if (latest && *f.time < *latest) late.push_back(f.name);
    if (!latest || *f.time > *latest) latest = f.time;
  }
  return late;
}

// The span and step checks over the timed files in time order.
void CheckSteps(const std::vector<const TimedFile*>& sorted, std::vector<TimeWarning>& out) {
  // Needs a non-empty list in ascending order whose files all have a time; CheckTimes passes at
  // least three.
  const double span = *sorted.back()->time - *sorted.front()->time;
  if (span < 1) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the times of %zu files all lie within %.3f s: copy times rather than the "
                  "times the pictures were taken?",
                  sorted.size(), span);
    out.push_back({"short-span", text, {}});
    // Within so short a span, gaps and repeats are not reported as well.
    return;
  }
  std::vector<double> steps;
  for (std::size_t i = 1; i < sorted.size(); ++i)
    steps.push_back(*sorted[i]->time - *sorted[i - 1]->time);
  // nth_element reorders its input, so it works on a copy: steps[i] must stay the step from
  // sorted[i] to sorted[i + 1].
  std::vector<double> ordered = steps;
  std::nth_element(ordered.begin(), ordered.begin() + ordered.size() / 2, ordered.end());
  // For an even count this is the upper middle: steps 1, 2, 3, 50 give 3, so only a step above 30
  // is a gap. A median of 0 turns the gap test off, as every positive step would pass it.
  const double median = ordered[ordered.size() / 2];
  TimeWarning gap{"long-gap", "", {}};
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (median > 0 && steps[i] > kGapFactor * median) gap.files.push_back(sorted[i + 1]->name);
  if (!gap.files.empty()) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "%s more than %g times the median step (%.3g s) after the file before: the "
                  "drift line spans the pause",
                  Plural(gap.files.size(), "file comes", "files come").c_str(), kGapFactor, median);
    gap.text = text;
    out.push_back(std::move(gap));
  }
  // Three files with one time give two zero steps, so the first of them is not named.
  TimeWarning repeated{"repeated", "", {}};
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i] == 0) repeated.files.push_back(sorted[i + 1]->name);
  if (!repeated.files.empty()) {
    repeated.text =
        Plural(repeated.files.size(), "file has", "files have") + " the same time as another file";
    out.push_back(std::move(repeated));
  }
}

}  // namespace

std::vector<TimeWarning> CheckTimes(const std::vector<TimedFile>& files) {
  std::vector<TimeWarning> out;
  std::vector<const TimedFile*> sorted;
  std::vector<std::string> modified;
  std::size_t exif = 0;
  for (const TimedFile& f : files) {
    if (!f.time) continue;
    sorted.push_back(&f);
    if (f.exif)
      ++exif;
    else
      modified.push_back(f.name);
  }
  if (sorted.size() < 3) return out;
  if (exif > 0 && !modified.empty())
    out.push_back({"mixed-sources",
                   "times from EXIF (" + Plural(exif, "file", "files") +
                       ") and from modification times (" +
                       Plural(modified.size(), "file", "files") +
                       ") are mixed: a copy sets modification times to when it was made",
                   modified});
  if (std::vector<std::string> late = AgainstOrder(files); !late.empty())
    out.push_back({"against-order",
                   Plural(late.size(), "file is", "files are") +
                       " timed before a file listed before it: the file order is not the time "
                       "order (numbers without leading zeros, img10 before img2?)",
                   std::move(late)});
  // Stable, so files with equal times keep the run's order and the repeat check names the later
  // ones.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TimedFile* a, const TimedFile* b) { return *a->time < *b->time; });
  CheckSteps(sorted, out);
  return out;
}

std::string WarningText(const TimeWarning& warning, std::size_t most) {
  std::string text = warning.text;
  for (std::size_t i = 0; i < warning.files.size() && i < most; ++i)
    text += (i ? ", " : ": ") + EscapeControls(warning.files[i], true);
  if (warning.files.size() > most)
    text += ", and " + std::to_string(warning.files.size() - most) + " more";
  return text;
}

}  // namespace kelvarn::report
