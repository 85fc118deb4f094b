// Replays inputs through a fuzz harness without exploring: every file named
// on the command line, and every file under every directory named there, is
// given to the harness once, in name order. The harness's own contract
// checks (a picture that draws, or one of the kind's messages) decide; any
// abort, sanitizer report or unexpected message ends the run with a failure.
//
//   replay_<kind> [--max-rss-mb=N] FILE|DIR...
//
// With --max-rss-mb, an input after which the process's peak resident memory
// exceeds N MiB fails the run: a reader whose memory no longer follows what
// the data backs is caught by the file that showed it.
//
// An input X with a file X.message beside it must end with the outcome that
// file holds (its first line): a failure's exact message, "drawn" for a
// picture that draws, or "read" for one read but too large for the harness
// to draw. The harness reports the outcome through
// KelvarnFuzzOutcome; a harness without it cannot replay such inputs. The
// .message files are not inputs.
//
// It links with any harness in place of libFuzzer's driver, so the
// regression corpus runs in the ordinary build and in the sanitizer build
// alike, with the same verdict for the same code.
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) const char* KelvarnFuzzOutcome();

namespace fs = std::filesystem;

namespace {

const char* const kMessage = ".message";

// The outcome recorded beside `input`, if any: the first line of
// <input>.message.
std::optional<std::string> ExpectedOutcome(const fs::path& input) {
  std::ifstream in(fs::path(input) += kMessage);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  return line;
}

// The regular files of `root` (itself, or everything below it), sorted.
bool Collect(const fs::path& root, std::vector<fs::path>& files) {
  std::error_code error;
  if (fs::is_regular_file(root, error)) {
    files.push_back(root);
    return true;
  }
  if (!fs::is_directory(root, error)) {
    std::fprintf(stderr, "replay: %s: not a file or directory\n", root.c_str());
    return false;
  }
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(root, error))
    if (entry.is_regular_file() && entry.path().extension() != kMessage)
      found.push_back(entry.path());
  if (error) {
    std::fprintf(stderr, "replay: %s: %s\n", root.c_str(), error.message().c_str());
    return false;
  }
  std::sort(found.begin(), found.end());
  files.insert(files.end(), found.begin(), found.end());
  return true;
}

// The process's peak resident memory so far, in KiB.
long PeakKib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  long max_rss_mb = 0;
  int first = 1;
  const std::string option = "--max-rss-mb=";
  if (argc > 1 && std::string(argv[1]).starts_with(option)) {
    max_rss_mb = std::stol(std::string(argv[1]).substr(option.size()));
    first = 2;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--max-rss-mb=N] FILE|DIR...\n", argv[0]);
    return 2;
  }
  std::vector<fs::path> files;
  for (int i = first; i < argc; ++i)
    if (!Collect(argv[i], files)) return 1;
  if (files.empty()) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 1;
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "replay: %s: cannot read\n", file.c_str());
      return 1;
    }
    // Named before it runs, so that a crash report says which input it was.
    std::printf("%s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (const auto expected = ExpectedOutcome(file)) {
      const std::string outcome = KelvarnFuzzOutcome != nullptr ? KelvarnFuzzOutcome() : "?";
      if (outcome != *expected) {
        std::fprintf(stderr, "replay: %s: outcome \"%s\", expected \"%s\"\n", file.c_str(),
                     outcome.c_str(), expected->c_str());
        return 1;
      }
    }
    if (max_rss_mb > 0 && PeakKib() > max_rss_mb * 1024) {
      std::fprintf(stderr, "replay: %s: peak memory %ld MiB, more than %ld MiB\n", file.c_str(),
                   PeakKib() / 1024, max_rss_mb);
      return 1;
    }
  }
  std::printf("replayed %zu inputs\n", files.size());
  return 0;
}
