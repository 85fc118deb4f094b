/* Deflating runs of one byte (see run_deflate.h). */
#include "report/run_deflate.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

/* Bits written least significant first, as deflate orders them: each put
 * stores the eight bytes at `at` whole and moves on by the bytes filled, so
 * no put branches; the room for this (the stream's exact length and eight
 * bytes more) is checked before the first. */
typedef struct Bits {
  uint8_t* at;
  uint64_t pending; /* the bits not yet in a whole byte (at most 7) */
  unsigned count;
} Bits;

static void Store64(uint8_t* at, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  memcpy(at, &v, sizeof v);
#else
  int k;
  for (k = 0; k < 8; k++) at[k] = (uint8_t)(v >> (8 * k));
#endif
}

/* Puts the `n` bits of `value` (n at most 56; no bits above them). */
static inline void PutBits(Bits* b, uint64_t value, unsigned n) {
  b->pending |= value << b->count;
  b->count += n;
  Store64(b->at, b->pending);
  b->at += b->count >> 3;
  b->pending >>= b->count & ~7u;
  b->count &= 7;
}

/* The last byte, filled up with zero bits (already stored). */
static void FlushBits(Bits* b) {
  if (b->count > 0) b->at++;
  b->count = 0;
  b->pending = 0;
}

/* How a run's `rest` bytes after its first (0 to kMaxMatch) are written:
 * below kMinMatch as literals (`rest` of them, symbol kNoCopy), else as one
 * copy: its length symbol (257 to 285), the number of its extra bits and
 * their value, as RFC 1951 (3.2.5) assigns them. */
typedef struct LengthCode {
  uint16_t symbol;
  uint8_t extra_bits;
  uint8_t extra;
} LengthCode;
enum { kNoCopy = kLiterals };
#define KELVARN_COPY1(symbol, bits, extra) \
  { symbol, bits, extra }
#define KELVARN_COPY2(symbol, bits, extra) \
  KELVARN_COPY1(symbol, bits, extra), KELVARN_COPY1(symbol, bits, (extra) + 1)
#define KELVARN_COPY4(symbol, bits, extra) \
  KELVARN_COPY2(symbol, bits, extra), KELVARN_COPY2(symbol, bits, (extra) + 2)
#define KELVARN_COPY8(symbol, bits, extra) \
  KELVARN_COPY4(symbol, bits, extra), KELVARN_COPY4(symbol, bits, (extra) + 4)
#define KELVARN_COPY16(symbol, bits, extra) \
  KELVARN_COPY8(symbol, bits, extra), KELVARN_COPY8(symbol, bits, (extra) + 8)
#define KELVARN_COPY32(symbol, bits, extra) \
  KELVARN_COPY16(symbol, bits, extra), KELVARN_COPY16(symbol, bits, (extra) + 16)
static const LengthCode kCopyOf[] = {{kNoCopy, 0, 0},
                                     {kNoCopy, 0, 0},
                                     {kNoCopy, 0, 0}, /* 1 to 3 bytes */
                                     /* copies of 3 to 10 bytes */
                                     KELVARN_COPY1(257, 0, 0),
                                     KELVARN_COPY1(258, 0, 0),
                                     KELVARN_COPY1(259, 0, 0),
                                     KELVARN_COPY1(260, 0, 0),
                                     KELVARN_COPY1(261, 0, 0),
                                     KELVARN_COPY1(262, 0, 0),
                                     KELVARN_COPY1(263, 0, 0),
                                     KELVARN_COPY1(264, 0, 0),
                                     /* 11 to 18 */
                                     KELVARN_COPY2(265, 1, 0),
                                     KELVARN_COPY2(266, 1, 0),
                                     KELVARN_COPY2(267, 1, 0),
                                     KELVARN_COPY2(268, 1, 0),
                                     /* 19 to 34 */
                                     KELVARN_COPY4(269, 2, 0),
                                     KELVARN_COPY4(270, 2, 0),
                                     KELVARN_COPY4(271, 2, 0),
                                     KELVARN_COPY4(272, 2, 0),
                                     /* 35 to 66 */
                                     KELVARN_COPY8(273, 3, 0),
                                     KELVARN_COPY8(274, 3, 0),
                                     KELVARN_COPY8(275, 3, 0),
                                     KELVARN_COPY8(276, 3, 0),
                                     /* 67 to 130 */
                                     KELVARN_COPY16(277, 4, 0),
                                     KELVARN_COPY16(278, 4, 0),
                                     KELVARN_COPY16(279, 4, 0),
                                     KELVARN_COPY16(280, 4, 0),
                                     /* 131 to 257 (symbol 284 stops at 257), 258 */
                                     KELVARN_COPY32(281, 5, 0),
                                     KELVARN_COPY32(282, 5, 0),
                                     KELVARN_COPY32(283, 5, 0),
                                     KELVARN_COPY16(284, 5, 0),
                                     KELVARN_COPY8(284, 5, 16),
                                     KELVARN_COPY4(284, 5, 24),
                                     KELVARN_COPY2(284, 5, 28),
                                     KELVARN_COPY1(284, 5, 30),
                                     KELVARN_COPY1(285, 0, 0)};
#undef KELVARN_COPY1
#undef KELVARN_COPY2
#undef KELVARN_COPY4
#undef KELVARN_COPY8
#undef KELVARN_COPY16
#undef KELVARN_COPY32
_Static_assert(sizeof kCopyOf / sizeof kCopyOf[0] == kMaxMatch + 1, "a code for each rest");
/* The literals after a run's first byte: `rest` below kMinMatch, else 0. */
static const uint8_t kMoreLiterals[kMaxMatch + 1] = {0, 1, 2};
/* The extra bits of each length symbol from 257 on. */
static const uint8_t kExtraBitsOf[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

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
    uint32_t c;
    if (lengths[s] == 0) continue;
    /* The code's 16 bits turned end to end, then its own at the bottom. */
    c = next[lengths[s]]++;
    c = ((c >> 1) & 0x5555u) | ((c & 0x5555u) << 1);
    c = ((c >> 2) & 0x3333u) | ((c & 0x3333u) << 2);
    c = ((c >> 4) & 0x0F0Fu) | ((c & 0x0F0Fu) << 4);
    c = ((c >> 8) & 0x00FFu) | ((c & 0x00FFu) << 8);
    codes[s] = (uint16_t)(c >> (16 - lengths[s]));
  }
}

/* The run starts among the n bytes (at most 64) from `at`: bit j set when
 * byte at + j is the first of the data or differs from the byte before. */
static uint64_t RunStartsOfFew(const uint8_t* data, size_t at, size_t n) {
  uint64_t starts = 0;
  size_t j;
  for (j = 0; j < n; j++)
    starts |= (uint64_t)(at + j == 0 || data[at + j] != data[at + j - 1]) << j;
  return starts;
}

/* The run starts among the 64 bytes from `at` (a multiple of 64 below
 * `size`), as RunStartsOfFew gives them; none past the data. */
static inline uint64_t RunStarts(const uint8_t* data, size_t size, size_t at) {
#if defined(__SSE2__)
  if (at > 0 && size - at >= 64) {
    uint64_t starts = 0;
    int k;
    for (k = 0; k < 4; k++) {
      const __m128i here = _mm_loadu_si128((const __m128i*)(data + at + 16 * k));
      const __m128i before = _mm_loadu_si128((const __m128i*)(data + at + 16 * k - 1));
      const unsigned same = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(here, before));
      starts |= (uint64_t)(~same & 0xFFFFu) << (16 * k);
    }
    return starts;
  }
#endif
  return RunStartsOfFew(data, at, size - at < 64 ? size - at : 64);
}

/* The runs of the data one after another, found 64 bytes at a time, so that
 * no branch hangs on a run's length. */
typedef struct Runs {
  const uint8_t* data;
  size_t size;
  size_t block;    /* the first byte of the 64 whose starts are below */
  uint64_t starts; /* the run starts in that block not yet taken */
  size_t start;    /* the first byte of the run under way */
  int done;
} Runs;

static void FirstRun(Runs* r, const uint8_t* data, size_t size) {
  r->data = data;
  r->size = size;
  r->block = 0;
  r->starts = RunStarts(data, size, 0) & ~(uint64_t)1; /* the run at 0 is under way */
  r->start = 0;
  r->done = 0;
}

/* The next run: its first byte and length; 0 after the last. */
static inline int NextRun(Runs* r, size_t* first, size_t* length) {
  size_t next;
  while (r->starts == 0) {
    r->block += 64;
    if (r->block >= r->size) {
      if (r->done) return 0;
      r->done = 1;
      r->block -= 64; /* to come back here */
      *first = r->start;
      *length = r->size - r->start;
      return 1;
    }
    r->starts = RunStarts(r->data, r->size, r->block);
  }
  next = r->block + (size_t)__builtin_ctzll(r->starts);
  r->starts &= r->starts - 1;
  *first = r->start;
  *length = next - r->start;
  r->start = next;
  return 1;
}

/* The symbols of a run counted: runs of one copy at most in two banks
 * taken by turns (`bank`), so that a run need not wait for the count the
 * run before it just added to, with the copy's count in the slot after the
 * symbols when it has none; longer runs in `counts`. */
typedef struct Counting {
  uint32_t counts[kLiterals + 1];
  uint32_t banks[2][kLiterals + 1];
} Counting;

static inline void CountRun(Counting* c, unsigned* bank, uint8_t b, size_t length) {
  size_t rest = length - 1;
  if (rest <= kMaxMatch) {
    uint32_t* count = c->banks[*bank];
    *bank ^= 1;
    count[b] += 1u + kMoreLiterals[rest];
    count[kCopyOf[rest].symbol]++;
    return;
  }
  /* A long run: copies of the longest length, then what is left. */
  c->counts[b]++;
  for (; rest >= kMinMatch; rest -= rest < kMaxMatch ? rest : kMaxMatch)
    c->counts[kCopyOf[rest < kMaxMatch ? rest : kMaxMatch].symbol]++;
  c->counts[b] += (uint32_t)rest;
}

/* The runs counted, and their lengths kept one after another in `runs`
 * (room for one a byte); their number, or 0 when one is longer than 65,535
 * bytes (the counts are then of no use). */
static size_t CountAndKeepRuns(const uint8_t* data, size_t size, Counting* c, uint16_t* runs) {
  size_t kept = 0, start = 0, block, wide = 0;
  unsigned bank = 0;
  for (block = 0; block < size; block += 64) {
    /* (The run at 0 is under way from the start.) */
    const uint64_t under_way = block == 0 ? 1 : 0;
    uint64_t starts = RunStarts(data, size, block) & ~under_way;
    for (; starts != 0; starts &= starts - 1) {
      const size_t end = block + (size_t)__builtin_ctzll(starts);
      runs[kept++] = (uint16_t)(end - start);
      wide |= end - start;
      CountRun(c, &bank, data[start], end - start);
      start = end;
    }
  }
  runs[kept++] = (uint16_t)(size - start);
  wide |= size - start;
  CountRun(c, &bank, data[start], size - start);
  return wide > 0xFFFF ? 0 : kept;
}

/* The Adler-32 sums after `length` bytes of `b` (at most kAdlerPiece). */
static inline void AdlerRun(uint64_t* s1, uint64_t* s2, uint64_t* unreduced, uint64_t b,
                            uint64_t length) {
  *s2 += length * *s1 + b * length * (length + 1) / 2;
  *s1 += length * b;
  *unreduced += length;
  if (*unreduced >= kAdlerUnreduced) {
    *s1 %= kAdlerBase;
    *s2 %= kAdlerBase;
    *unreduced = 0;
  }
}

/* The Adler-32 sums after a run of any length, a piece at a time. */
static inline void AdlerOfRun(uint64_t* s1, uint64_t* s2, uint64_t* unreduced, uint64_t b,
                              size_t length) {
  if (length <= kAdlerPiece) {
    AdlerRun(s1, s2, unreduced, b, length);
    return;
  }
  for (; length > 0;) {
    const size_t piece = length < kAdlerPiece ? length : kAdlerPiece;
    AdlerRun(s1, s2, unreduced, b, piece);
    length -= piece;
  }
}

/* The bits a run is written with, each as its bits with their number in
 * the top byte (kCountShift): for byte b, literals[3 b + k] is its literal
 * 1 + k times over; copies[rest] is the copy of `rest` bytes (the length's
 * code, its extra bits, distance code 0), none below kMinMatch. */
enum { kCountShift = 56 };
typedef struct RunCodes {
  uint64_t literals[3 * 256];
  uint32_t copies[kMaxMatch + 1];
} RunCodes;
#define KELVARN_LOW_BITS(v, n) ((v) & (((uint64_t)1 << (n)) - 1))

/* A run of `length` bytes `b`: its first byte, then its copy or the one or
 * two literals left, in one put (at most 15 + 30 bits); a run longer than
 * one copy takes as many as it needs. */
static inline void PutRun(Bits* bits, const RunCodes* c, uint8_t b, size_t length) {
  size_t rest = length - 1;
  uint64_t literal;
  unsigned literal_bits;
  if (rest <= kMaxMatch) {
    const uint64_t literals = c->literals[3 * b + kMoreLiterals[rest]];
    const unsigned count = (unsigned)(literals >> kCountShift);
    const uint32_t copy = c->copies[rest];
    PutBits(bits, KELVARN_LOW_BITS(literals, kCountShift) | (uint64_t)(copy & 0xFFFFFFu) << count,
            count + (copy >> 24));
    return;
  }
  literal = KELVARN_LOW_BITS(c->literals[3 * b], kCountShift);
  literal_bits = (unsigned)(c->literals[3 * b] >> kCountShift);
  PutBits(bits, literal, literal_bits);
  while (rest >= kMinMatch) {
    const size_t copy = rest < kMaxMatch ? rest : kMaxMatch;
    PutBits(bits, c->copies[copy] & 0xFFFFFFu, c->copies[copy] >> 24);
    rest -= copy;
  }
  for (; rest > 0; rest--) PutBits(bits, literal, literal_bits);
}

size_t KelvarnRunDeflateBound(size_t size) { return 2 * size + 1024; }

size_t KelvarnRunDeflate(const uint8_t* data, size_t size, uint8_t* out, size_t capacity) {
  return KelvarnRunDeflateWith(data, size, out, capacity, NULL);
}

/* The stream's codes: literals and lengths (and the two distance codes
 * after them), and the code of their lengths, with the tokens that give
 * those lengths (symbol and the value of its extra bits). */
typedef struct StreamCodes {
  uint8_t lengths[kLiterals + 2];
  uint16_t codes[kLiterals];
  int lit_count;
  uint8_t cl_lengths[kCodeLengths];
  uint16_t cl_codes[kCodeLengths];
  int cl_count;
  uint8_t cl_symbol[kLiterals + 2], cl_extra[kLiterals + 2];
  size_t cl_tokens;
} StreamCodes;

static const uint8_t kOrder[kCodeLengths] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

/* The symbols of each run counted into `counts` (the runs kept in
 * `runs_kept` when given and none is longer than 65,535 bytes; else found
 * again, one run at a time); the number of runs kept, 0 for none. */
static size_t CountSymbols(const uint8_t* data, size_t size, uint16_t* runs_kept,
                           Counting* counting) {
  size_t kept = 0, first, length;
  int k;
  Runs runs;
  memset(counting, 0, sizeof *counting);
  if (runs_kept != NULL) {
    kept = CountAndKeepRuns(data, size, counting, runs_kept);
    if (kept == 0) memset(counting, 0, sizeof *counting);
  }
  if (kept == 0) {
    unsigned bank = 0;
    FirstRun(&runs, data, size);
    while (NextRun(&runs, &first, &length)) CountRun(counting, &bank, data[first], length);
  }
  for (k = 0; k < kLiterals; k++)
    counting->counts[k] += counting->banks[0][k] + counting->banks[1][k];
  counting->counts[kEndOfBlock] = 1;
  return kept;
}

static void AddToken(StreamCodes* c, uint8_t symbol, uint8_t extra) {
  c->cl_symbol[c->cl_tokens] = symbol;
  c->cl_extra[c->cl_tokens++] = extra;
}

/* The lengths as one sequence of tokens, runs coded with 16 (repeat the
 * last 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros). */
static void LengthTokens(StreamCodes* c) {
  const size_t n = (size_t)c->lit_count + 2;
  size_t i;
  c->cl_tokens = 0;
  for (i = 0; i < n;) {
    const uint8_t v = c->lengths[i];
    size_t run = 1;
    while (i + run < n && c->lengths[i + run] == v) run++;
    i += run;
    if (v == 0) {
      while (run >= 11) {
        const size_t r = run < 138 ? run : 138;
        AddToken(c, 18, (uint8_t)(r - 11));
        run -= r;
      }
      if (run >= 3) {
        AddToken(c, 17, (uint8_t)(run - 3));
        run = 0;
      }
    } else {
      AddToken(c, v, 0);
      run--;
      while (run >= 3) {
        const size_t r = run < 6 ? run : 6;
        AddToken(c, 16, (uint8_t)(r - 3));
        run -= r;
      }
    }
    for (; run > 0; run--) AddToken(c, v, 0);
  }
}

/* The codes: literals and lengths, two distance codes (only distance 1
 * is used; two make the code complete), and the code of their lengths. */
static void MakeCodes(const uint32_t* counts, StreamCodes* c) {
  uint32_t cl_counts[kCodeLengths] = {0};
  size_t t;
  memset(c->codes, 0, sizeof c->codes);
  memset(c->cl_codes, 0, sizeof c->cl_codes);
  HuffmanLengths(counts, kLiterals, kMaxBits, c->lengths);
  CanonicalCodes(c->lengths, kLiterals, c->codes);
  for (c->lit_count = kLiterals; c->lengths[c->lit_count - 1] == 0;) c->lit_count--;
  c->lengths[c->lit_count] = 1;
  c->lengths[c->lit_count + 1] = 1;
  LengthTokens(c);
  for (t = 0; t < c->cl_tokens; t++) cl_counts[c->cl_symbol[t]]++;
  HuffmanLengths(cl_counts, kCodeLengths, kMaxLengthBits, c->cl_lengths);
  CanonicalCodes(c->cl_lengths, kCodeLengths, c->cl_codes);
  for (c->cl_count = kCodeLengths; c->cl_count > 4 && c->cl_lengths[kOrder[c->cl_count - 1]] == 0;)
    c->cl_count--;
}

/* The extra bits of a code length token. */
static unsigned TokenExtraBits(uint8_t symbol) {
  return symbol == 16 ? 2u : symbol == 17 ? 3u : symbol == 18 ? 7u : 0u;
}

/* The stream's length: header, codes, tokens, the end of the block (each
 * count times its code's length; a copy also its extra bits and its
 * distance's one bit), the check sum. */
static size_t StreamSize(const uint32_t* counts, const StreamCodes* c) {
  uint64_t total_bits = 16 + 3 + 5 + 5 + 4 + 3 * (uint64_t)c->cl_count;
  size_t t;
  int k;
  for (t = 0; t < c->cl_tokens; t++)
    total_bits += c->cl_lengths[c->cl_symbol[t]] + TokenExtraBits(c->cl_symbol[t]);
  for (k = 0; k < kLiterals; k++) total_bits += (uint64_t)counts[k] * c->lengths[k];
  for (k = 0; k < 29; k++) total_bits += (uint64_t)counts[257 + k] * (kExtraBitsOf[k] + 1u);
  return (size_t)((total_bits + 7) / 8) + 4;
}

/* The bits of each run's parts (literals only for the bytes there are). */
static void MakeRunCodes(const StreamCodes* c, RunCodes* run_codes) {
  size_t i;
  int k;
  for (k = 0; k < 256; k++) {
    const uint64_t code = c->codes[k], n = c->lengths[k];
    if (n == 0) continue;
    run_codes->literals[3 * k] = code | n << kCountShift;
    run_codes->literals[3 * k + 1] = (code | code << n) | (2 * n) << kCountShift;
    run_codes->literals[3 * k + 2] = (code | code << n | code << 2 * n) | (3 * n) << kCountShift;
  }
  for (i = 0; i <= kMaxMatch; i++) {
    const LengthCode copy = kCopyOf[i];
    run_codes->copies[i] =
        i < kMinMatch ? 0
                      : (c->codes[copy.symbol] | (uint32_t)copy.extra << c->lengths[copy.symbol]) |
                            (uint32_t)(c->lengths[copy.symbol] + copy.extra_bits + 1) << 24;
  }
}

/* zlib's header (deflate, 32 KiB window, no dictionary) and the head of
 * one final block with the codes of its own. */
static void PutHead(Bits* bits, const StreamCodes* c) {
  size_t t;
  int k;
  PutBits(bits, 0x78, 8);
  PutBits(bits, 0x01, 8);
  PutBits(bits, 1, 1); /* the last block */
  PutBits(bits, 2, 2); /* codes of its own */
  PutBits(bits, (uint32_t)(c->lit_count - 257), 5);
  PutBits(bits, 2 - 1, 5);
  PutBits(bits, (uint32_t)(c->cl_count - 4), 4);
  for (k = 0; k < c->cl_count; k++) PutBits(bits, c->cl_lengths[kOrder[k]], 3);
  for (t = 0; t < c->cl_tokens; t++) {
    const uint8_t sym = c->cl_symbol[t];
    PutBits(bits, c->cl_codes[sym], c->cl_lengths[sym]);
    if (TokenExtraBits(sym) > 0) PutBits(bits, c->cl_extra[t], TokenExtraBits(sym));
  }
}

/* Each run again, and the check sum beside the writing (which waits on
 * its bits from run to run while the sums need other units); the sums s1
 * and s2, reduced. Kept runs are summed 256 at a time between reductions:
 * at most 2^24 bytes, so s1 stays below 2^16 + 2^8 2^24 and s2 below
 * 2^16 + 2^24 2^33. */
static void PutRuns(Bits* bits, const RunCodes* run_codes, const uint8_t* data, size_t size,
                    const uint16_t* runs_kept, size_t kept, uint64_t* s1, uint64_t* s2) {
  uint64_t unreduced = 0;
  size_t i, first, length;
  Runs runs;
  *s1 = 1;
  *s2 = 0;
  if (kept > 0) {
    for (i = 0, first = 0; i < kept;) {
      const size_t group_end = kept - i > 256 ? i + 256 : kept;
      for (; i < group_end; i++) {
        const uint64_t n = runs_kept[i], b = data[first];
        *s2 += n * *s1 + b * (n * (n + 1) / 2);
        *s1 += n * b;
        PutRun(bits, run_codes, (uint8_t)b, n);
        first += n;
      }
      *s1 %= kAdlerBase;
      *s2 %= kAdlerBase;
    }
  } else {
    FirstRun(&runs, data, size);
    while (NextRun(&runs, &first, &length)) {
      AdlerOfRun(s1, s2, &unreduced, data[first], length);
      PutRun(bits, run_codes, data[first], length);
    }
  }
  *s1 %= kAdlerBase;
  *s2 %= kAdlerBase;
}

size_t KelvarnRunDeflateWith(const uint8_t* data, size_t size, uint8_t* out, size_t capacity,
                             uint16_t* runs_kept) {
  Counting counting;
  StreamCodes codes;
  RunCodes run_codes;
  Bits bits;
  uint64_t s1, s2;
  size_t kept, stream_size;

  if (size == 0 || size >= ((size_t)1 << 31) || capacity < KelvarnRunDeflateBound(size)) return 0;
  kept = CountSymbols(data, size, runs_kept, &counting);
  MakeCodes(counting.counts, &codes);
  /* The room is checked before the first byte is written: each put stores
   * eight bytes. */
  stream_size = StreamSize(counting.counts, &codes);
  if (capacity - 8 < stream_size) return 0;
  MakeRunCodes(&codes, &run_codes);

  /* The stream: the head, the tokens, the end of the block and the check
   * sum. */
  bits.at = out;
  bits.pending = 0;
  bits.count = 0;
  PutHead(&bits, &codes);
  PutRuns(&bits, &run_codes, data, size, runs_kept, kept, &s1, &s2);
  PutBits(&bits, codes.codes[kEndOfBlock], codes.lengths[kEndOfBlock]);
  FlushBits(&bits);
  bits.at[0] = (uint8_t)(s2 >> 8);
  bits.at[1] = (uint8_t)s2;
  bits.at[2] = (uint8_t)(s1 >> 8);
  bits.at[3] = (uint8_t)s1;
  bits.at += 4;
  /* Never otherwise: the length reckoned above is the length written. */
  if ((size_t)(bits.at - out) != stream_size) return 0;
  return stream_size;
}
