// The run deflater: whatever the runs, zlib's own inflater gives back the
// bytes, through codes of every shape (all literals, copies of every length,
// frequencies skewed past the longest code deflate allows, check sums over
// more bytes than are summed between reductions).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "report/run_deflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Deflated(const Bytes& data) {
  Bytes out(KelvarnRunDeflateBound(data.size()));
  out.resize(KelvarnRunDeflate(data.data(), data.size(), out.data(), out.size()));
  return out;
}

// zlib's inflater on the stream; empty when it refuses it.
Bytes Inflated(const Bytes& stream, std::size_t size) {
  Bytes back(size + 1);
  uLongf length = static_cast<uLongf>(back.size());
  if (uncompress(back.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
    return {};
  back.resize(length);
  return back;
}

// Runs of the given lengths, each byte differing from the one before.
Bytes Runs(const std::vector<std::size_t>& lengths) {
  Bytes data;
  std::uint8_t b = 7;
  for (std::size_t n : lengths) {
    data.insert(data.end(), n, b);
    b = static_cast<std::uint8_t>(b * 5 + 3);
  }
  return data;
}

struct DeflateCase {
  const char* name;
  Bytes data;
};

void PrintTo(const DeflateCase& c, std::ostream* os) { *os << c.name; }

std::vector<DeflateCase> Cases() {
  std::vector<DeflateCase> cases;
  cases.push_back({"OneByte", {42}});
  cases.push_back({"TwoBytes", {0, 255}});
  Bytes every;
  for (int v = 0; v < 256; ++v) every.push_back(static_cast<std::uint8_t>(v));
  cases.push_back({"EveryByteOnceNoRun", every});
  // Copies are at most 258 bytes; 1 or 2 left over are literals.
  for (std::size_t n : {2, 3, 4, 258, 259, 260, 261, 262, 516, 517, 100000})
    cases.push_back({"OneRun", Bytes(n, 9)});
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 300; ++n) lengths.push_back(n);
  cases.push_back({"RunsOfEveryLength", Runs(lengths)});
  // Symbol k counted about 2^k times: a Huffman code of these counts is
  // some 19 bits deep, past deflate's 15. No two alike side by side.
  std::vector<std::size_t> left{1};
  for (std::size_t k = 0; k < 19; ++k) left.push_back(std::size_t{1} << k);
  Bytes skewed;
  for (bool any = true; any;) {
    any = false;
    for (std::size_t k = 0; k < left.size(); ++k) {
      if (left[k] == 0) continue;
      if (!skewed.empty() && skewed.back() == k) continue;
      skewed.push_back(static_cast<std::uint8_t>(k));
      --left[k];
      any = true;
    }
  }
  cases.push_back({"FrequenciesPastTheLongestCode", skewed});
  // Rows of a palette picture: a filter byte 0 and runs of a few indices.
  Bytes rows;
  std::uint32_t state = 1;
  for (int y = 0; y < 161; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 161;) {
      state = state * 1664525u + 1013904223u;
      const int n = 1 + static_cast<int>((state >> 20) % 23);
      for (int k = 0; k < n && x < 161; ++k, ++x)
        rows.push_back(static_cast<std::uint8_t>(state >> 28));
    }
  }
  cases.push_back({"PaletteRows", rows});
  // Five megabytes: the check sum is reduced along the way.
  lengths.clear();
  for (std::size_t total = 0; total < (std::size_t{5} << 20);) {
    state = state * 1664525u + 1013904223u;
    lengths.push_back(1 + (state >> 16) % 5000);
    total += lengths.back();
  }
  cases.push_back({"MoreThanSummedBetweenReductions", Runs(lengths)});
  return cases;
}

class RunDeflateTest : public testing::TestWithParam<DeflateCase> {};

TEST_P(RunDeflateTest, ZlibGivesBackTheBytes) {
  const Bytes& data = GetParam().data;
  const Bytes stream = Deflated(data);
  ASSERT_FALSE(stream.empty());
  EXPECT_LE(stream.size(), KelvarnRunDeflateBound(data.size()));
  EXPECT_EQ(Inflated(stream, data.size()), data);
  // Writing from the runs kept while counting gives the same stream.
  std::vector<std::uint16_t> runs(data.size());
  Bytes kept(KelvarnRunDeflateBound(data.size()));
  kept.resize(
      KelvarnRunDeflateWith(data.data(), data.size(), kept.data(), kept.size(), runs.data()));
  EXPECT_EQ(kept, stream);
}

INSTANTIATE_TEST_SUITE_P(Data, RunDeflateTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<DeflateCase>& info) {
                           return std::string(info.param.name) + std::to_string(info.index);
                         });

// Long runs cost a few bits a copy: a megabyte of one byte is a few KB.
TEST(RunDeflate, RunsTakeLittleRoom) {
  const Bytes data(std::size_t{1} << 20, 200);
  EXPECT_LT(Deflated(data).size(), std::size_t{4096});
}

TEST(RunDeflate, RefusesNoDataAndTooSmallARoom) {
  std::uint8_t out[2048];
  const std::uint8_t data[4] = {1, 1, 1, 1};
  EXPECT_EQ(KelvarnRunDeflate(data, 0, out, sizeof out), 0u);
  EXPECT_EQ(KelvarnRunDeflate(data, 4, out, KelvarnRunDeflateBound(4) - 1), 0u);
}

}  // namespace
