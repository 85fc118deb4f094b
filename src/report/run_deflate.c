/* Deflating runs of one byte (see run_deflate.h). */
#include "report/run_deflate.h"

#include <string.h>

enum {
  kLiterals = 286, /* literal/length symbols: bytes, end of block, 29 lengths */
  kEndOfBlock = 256,
  kCodeLengths = 19,  /* the symbols that code the code lengths */
  kMaxBits = 15,      /* longest code of the literals and distances */
  kMaxLengthBits = 7, /* longest code of the code lengths */
  kMinMatch = 3,
  kMaxMatch = 258,
  kAdlerBase = 65521,
  kAdlerPiece = 4096, /* run bytes summed at once */
  /* Bytes summed between reductions (fewer than 2^21 with the last piece):
   * s1 stays below 2^17 + 2^8 2^21 and s2 below 2^17 + 2^21 (2^17 + 2^29),
   * far from 2^64. */
  kAdlerUnreduced = 1 << 20
};

/* Bits written least significant first, as deflate orders them. */
typedef struct Bits {
  uint8_t* at;
  uint8_t* end;
  uint64_t pending;
  int count;
  int overflow;
} Bits;

static void PutBits(Bits* b, uint32_t value, int n) {
  b->pending |= (uint64_t)value << b->count;
  b->count += n;
  if (b->count < 32) return;
  /* Four whole bytes out at once. */
  if (b->end - b->at >= 4) {
    b->at[0] = (uint8_t)b->pending;
    b->at[1] = (uint8_t)(b->pending >> 8);
    b->at[2] = (uint8_t)(b->pending >> 16);
    b->at[3] = (uint8_t)(b->pending >> 24);
    b->at += 4;
  } else {
    b->overflow = 1;
  }
  b->pending >>= 32;
  b->count -= 32;
}

/* Writes what is pending, the last byte filled up with zero bits. */
static void FlushBits(Bits* b) {
  for (; b->count > 0; b->count -= 8) {
    if (b->at < b->end)
      *b->at++ = (uint8_t)b->pending;
    else
      b->overflow = 1;
    b->pending >>= 8;
  }
  b->count = 0;
  b->pending = 0;
}

/* The length symbol (257 to 285), its extra bits and their value for a copy
 * of a length (3 to 258), for each length. */
typedef struct LengthCode {
  uint16_t symbol;
  uint8_t extra_bits;
  uint8_t extra;
} LengthCode;

static void MakeLengthCodes(LengthCode* of /* [kMaxMatch + 1] */) {
  static const uint16_t kBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                     15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                     67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  int length, k = 0;
  for (length = kMinMatch; length <= kMaxMatch; length++) {
    while (k < 28 && kBase[k + 1] <= length) k++;
    of[length].symbol = (uint16_t)(257 + k);
    of[length].extra_bits = kExtra[k];
    of[length].extra = (uint8_t)(length - kBase[k]);
  }
}

/* The code lengths (at most `limit` bits) of a Huffman code for `n` symbols
 * (2 to kLiterals) counted `counts` times; 0 for a symbol never counted. A
 * lone symbol gets a partner of its own length, so that every code made
 * here is complete, as inflaters want. Too long a code is made shorter by
 * halving the counts (keeping each above 0) and building again. */
static void HuffmanLengths(const uint32_t* counts, int n, int limit, uint8_t* lengths) {
  uint32_t weight[2 * kLiterals];
  int parent[2 * kLiterals], depth[2 * kLiterals], symbol[kLiterals];
  uint32_t scaled[kLiterals];
  int s, m = 0;
  for (s = 0; s < n; s++) {
    scaled[s] = counts[s];
    lengths[s] = 0;
    if (counts[s] > 0) symbol[m++] = s;
  }
  if (m == 0) return;
  if (m == 1) {
    lengths[symbol[0]] = 1;
    lengths[symbol[0] == 0 ? 1 : 0] = 1;
    return;
  }
  for (;;) {
    int i, leaf = 0, inner = m, next = m, longest = 0;
    /* The leaves by weight, ties by symbol (insertion: few symbols). */
    for (i = 1; i < m; i++) {
      const int t = symbol[i];
      int j = i - 1;
      while (j >= 0 &&
             (scaled[symbol[j]] > scaled[t] || (scaled[symbol[j]] == scaled[t] && symbol[j] > t))) {
        symbol[j + 1] = symbol[j];
        --j;
      }
      symbol[j + 1] = t;
    }
    for (i = 0; i < m; i++) weight[i] = scaled[symbol[i]];
    /* The two lightest of the leaves and the nodes made so far (made in
     * order of weight), a leaf first on a tie. */
    while (next < 2 * m - 1) {
      int pick[2], k;
      for (k = 0; k < 2; k++) {
        if (leaf < m && (inner >= next || weight[leaf] <= weight[inner]))
          pick[k] = leaf++;
        else
          pick[k] = inner++;
      }
      weight[next] = weight[pick[0]] + weight[pick[1]];
      parent[pick[0]] = parent[pick[1]] = next;
      next++;
    }
    depth[2 * m - 2] = 0;
    for (i = 2 * m - 3; i >= 0; i--) depth[i] = depth[parent[i]] + 1;
    for (i = 0; i < m; i++)
      if (depth[i] > longest) longest = depth[i];
    if (longest <= limit) {
      for (i = 0; i < m; i++) lengths[symbol[i]] = (uint8_t)depth[i];
      return;
    }
    for (s = 0; s < n; s++)
      if (scaled[s] > 0) scaled[s] = (scaled[s] + 1) / 2;
  }
}

/* The codes of code lengths as RFC 1951 assigns them, bit-reversed for
 * writing least significant bit first. */
static void CanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int count[kMaxBits + 1] = {0}, bits, s;
  uint32_t next[kMaxBits + 1], code = 0;
  for (s = 0; s < n; s++) count[lengths[s]]++;
  count[0] = 0;
  for (bits = 1; bits <= kMaxBits; bits++) {
    code = (code + (uint32_t)count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (s = 0; s < n; s++) {
    uint32_t c, reversed = 0;
    int k;
    if (lengths[s] == 0) continue;
    c = next[lengths[s]]++;
    for (k = 0; k < lengths[s]; k++) reversed |= ((c >> k) & 1u) << (lengths[s] - 1 - k);
    codes[s] = (uint16_t)reversed;
  }
}

/* The end of the run of data[i] (the first index past it, at most n). */
static size_t RunEnd(const uint8_t* data, size_t i, size_t n) {
  const uint8_t b = data[i];
  size_t j = i + 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  const uint64_t all = 0x0101010101010101ull * b;
  for (; j + 8 <= n; j += 8) {
    uint64_t word;
    memcpy(&word, data + j, sizeof word);
    word ^= all;
    if (word != 0) return j + (size_t)(__builtin_ctzll(word) >> 3);
  }
#endif
  while (j < n && data[j] == b) j++;
  return j;
}

size_t KelvarnRunDeflateBound(size_t size) { return 2 * size + 1024; }

size_t KelvarnRunDeflate(const uint8_t* data, size_t size, uint8_t* out, size_t capacity) {
  static const uint8_t kOrder[kCodeLengths] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
  uint32_t counts[kLiterals] = {0}, cl_counts[kCodeLengths] = {0};
  uint8_t lengths[kLiterals + 2], cl_lengths[kCodeLengths];
  uint16_t codes[kLiterals] = {0}, cl_codes[kCodeLengths] = {0};
  /* The code lengths' tokens: symbol and the value of its extra bits. */
  uint8_t cl_symbol[kLiterals + 2], cl_extra[kLiterals + 2];
  LengthCode length_code[kMaxMatch + 1];
  uint64_t s1 = 1, s2 = 0, unreduced = 0;
  size_t i, t, cl_tokens = 0;
  int lit_count, cl_count, k;
  Bits bits;

  if (size == 0 || size >= ((size_t)1 << 31) || capacity < KelvarnRunDeflateBound(size)) return 0;
  MakeLengthCodes(length_code);

  /* The symbols of each run counted, and the check sum. */
  for (i = 0; i < size;) {
    const size_t end = RunEnd(data, i, size);
    const uint8_t b = data[i];
    size_t rest = end - i - 1, left = end - i;
    while (left > 0) {
      const uint64_t piece = left < kAdlerPiece ? left : kAdlerPiece;
      s2 += piece * s1 + (uint64_t)b * piece * (piece + 1) / 2;
      s1 += piece * b;
      left -= piece;
      unreduced += piece;
      if (unreduced >= kAdlerUnreduced) {
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
        unreduced = 0;
      }
    }
    counts[b]++;
    for (; rest >= kMinMatch; rest -= rest < kMaxMatch ? rest : kMaxMatch)
      counts[length_code[rest < kMaxMatch ? rest : kMaxMatch].symbol]++;
    counts[b] += (uint32_t)rest;
    i = end;
  }
  counts[kEndOfBlock] = 1;

  /* The codes: literals and lengths, two distance codes (only distance 1
   * is used; two make the code complete), and the code of their lengths. */
  HuffmanLengths(counts, kLiterals, kMaxBits, lengths);
  CanonicalCodes(lengths, kLiterals, codes);
  for (lit_count = kLiterals; lengths[lit_count - 1] == 0;) lit_count--;
  lengths[lit_count] = 1;
  lengths[lit_count + 1] = 1;
  /* The lengths as one sequence, runs coded with 16 (repeat the last 3-6
   * times), 17 (3-10 zeros) and 18 (11-138 zeros). */
  for (i = 0; i < (size_t)lit_count + 2;) {
    const uint8_t v = lengths[i];
    size_t run = 1;
    while (i + run < (size_t)lit_count + 2 && lengths[i + run] == v) run++;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const size_t r = run < 138 ? run : 138;
        cl_symbol[cl_tokens] = 18;
        cl_extra[cl_tokens++] = (uint8_t)(r - 11);
        run -= r;
      }
      if (run >= 3) {
        cl_symbol[cl_tokens] = 17;
        cl_extra[cl_tokens++] = (uint8_t)(run - 3);
        run = 0;
      }
    } else {
      cl_symbol[cl_tokens] = v;
      cl_extra[cl_tokens++] = 0;
      run--;
      while (run >= 3) {
        const size_t r = run < 6 ? run : 6;
        cl_symbol[cl_tokens] = 16;
        cl_extra[cl_tokens++] = (uint8_t)(r - 3);
        run -= r;
      }
    }
    for (; run > 0; run--) {
      cl_symbol[cl_tokens] = v;
      cl_extra[cl_tokens++] = 0;
    }
  }
  for (t = 0; t < cl_tokens; t++) cl_counts[cl_symbol[t]]++;
  HuffmanLengths(cl_counts, kCodeLengths, kMaxLengthBits, cl_lengths);
  CanonicalCodes(cl_lengths, kCodeLengths, cl_codes);
  for (cl_count = kCodeLengths; cl_count > 4 && cl_lengths[kOrder[cl_count - 1]] == 0;) cl_count--;

  /* The stream: zlib's header (deflate, 32 KiB window, no dictionary), one
   * final block with the codes above, the tokens, the end of the block and
   * the check sum. */
  bits.at = out;
  bits.end = out + capacity;
  bits.pending = 0;
  bits.count = 0;
  bits.overflow = 0;
  PutBits(&bits, 0x78, 8);
  PutBits(&bits, 0x01, 8);
  PutBits(&bits, 1, 1); /* the last block */
  PutBits(&bits, 2, 2); /* codes of its own */
  PutBits(&bits, (uint32_t)(lit_count - 257), 5);
  PutBits(&bits, 2 - 1, 5);
  PutBits(&bits, (uint32_t)(cl_count - 4), 4);
  for (k = 0; k < cl_count; k++) PutBits(&bits, cl_lengths[kOrder[k]], 3);
  for (t = 0; t < cl_tokens; t++) {
    const uint8_t sym = cl_symbol[t];
    PutBits(&bits, cl_codes[sym], cl_lengths[sym]);
    if (sym == 16) PutBits(&bits, cl_extra[t], 2);
    if (sym == 17) PutBits(&bits, cl_extra[t], 3);
    if (sym == 18) PutBits(&bits, cl_extra[t], 7);
  }
  /* Each run again: its first byte, its copies, the one or two left. */
  for (i = 0; i < size;) {
    const size_t end = RunEnd(data, i, size);
    const uint8_t b = data[i];
    size_t rest = end - i - 1;
    PutBits(&bits, codes[b], lengths[b]);
    while (rest >= kMinMatch) {
      const size_t copy = rest < kMaxMatch ? rest : kMaxMatch;
      const LengthCode c = length_code[copy];
      PutBits(&bits, codes[c.symbol], lengths[c.symbol]);
      if (c.extra_bits > 0) PutBits(&bits, c.extra, c.extra_bits);
      PutBits(&bits, 0, 1); /* distance 1: code 0 of the two of one bit */
      rest -= copy;
    }
    for (; rest > 0; rest--) PutBits(&bits, codes[b], lengths[b]);
    i = end;
  }
  PutBits(&bits, codes[kEndOfBlock], lengths[kEndOfBlock]);
  FlushBits(&bits);
  s1 %= kAdlerBase;
  s2 %= kAdlerBase;
  PutBits(&bits, (uint32_t)(s2 >> 8), 8);
  PutBits(&bits, (uint32_t)s2 & 0xFF, 8);
  PutBits(&bits, (uint32_t)(s1 >> 8), 8);
  PutBits(&bits, (uint32_t)s1 & 0xFF, 8);
  FlushBits(&bits);
  if (bits.overflow) return 0;
  return (size_t)(bits.at - out);
}
