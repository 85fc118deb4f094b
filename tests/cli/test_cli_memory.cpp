// The command line under limits of address space: a picture that does not
// fit fails with the one failure of memory, "Out of system resources", which
// a batch measures again alone, never with a decoder's code.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/jpeg_writer.h"

namespace kelvarn {
namespace {

namespace fs = std::filesystem;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVARN_CLI_MEMORY_ASAN 1
#endif
#endif

struct Outcome {
  int status = -1;
  std::string output;  // standard output and error
};

// `kelvarn-cli find file` with at most `megabytes` MiB of address space.
Outcome FindWithin(long megabytes, const std::string& file) {
  const std::string command = "prlimit --as=" + std::to_string(megabytes << 20) + " " +
                              KELVARN_CLI_PATH + " find '" + file + "' 2>&1";
  Outcome o;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return o;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    o.output.append(buffer, n);
  const int status = ::pclose(pipe);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// A valid progressive 8000 x 8000 JPEG (256 MB of working image, and
// libjpeg's coefficients of the whole picture beside it), from 250 MiB of
// address space, where it cannot fit, to 2 GiB, where it must: at every
// limit it is measured or "Out of system resources", whichever part of the
// load ran out.
TEST(CliUnderMemoryLimits, AProgressivePictureIsMeasuredOrOutOfSystemResources) {
#ifdef KELVARN_CLI_MEMORY_ASAN
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit address-space limits";
#endif
  const fs::path file =
      fs::temp_directory_path() / ("kelvarn-progressive-" + std::to_string(::getpid()) + ".jpg");
  {
    test_support::JpegSamples samples;
    samples.width = samples.height = 8000;
    samples.data.assign(std::size_t{8000} * 8000 * 3, 0);
    for (std::size_t i = 0; i < samples.data.size(); ++i)
      samples.data[i] = static_cast<std::uint8_t>(i / 3 % 8000 * 255 / 7999);
    const auto bytes = test_support::EncodeJpegSamples(
        samples, test_support::JpegCoding(test_support::JpegSubsampling::k420, true));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const std::string measured = "8000x8000\n";
  const std::string refused = "kelvarn-cli: " + file.string() + ": Out of system resources.\n";
  for (const long megabytes : {250L, 300L, 325L, 350L, 375L, 400L, 500L, 2048L}) {
    const Outcome o = FindWithin(megabytes, file.string());
    const bool was_measured = o.status == 0 && o.output.rfind(measured, 0) == 0;
    const bool was_refused = o.status == 1 && o.output == refused;
    EXPECT_TRUE(was_measured || was_refused)
        << megabytes << " MiB: status " << o.status << ": " << o.output;
    if (megabytes == 250) {
      EXPECT_TRUE(was_refused) << "the working image alone needs 244 MiB";
    }
    if (megabytes == 2048) {
      EXPECT_TRUE(was_measured) << o.output;
    }
  }
  fs::remove(file);
}

}  // namespace
}  // namespace kelvarn
