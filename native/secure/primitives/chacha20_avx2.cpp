#include "native/secure/primitives/chacha20_blocks.h"
#include "native/secure/primitives/cpu_features.h"
#include "native/secure/primitives/secret_wipe.h"

#if VELMORINE_SECURE_X86_64

#include <immintrin.h>

namespace velmorine::secure {
namespace {

// Byte shuffles that rotate each 32-bit word left by 16 and by 8 bits.
constexpr __v32qi kRotate16 = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                               2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
constexpr __v32qi kRotate8 = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                              3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};

// One instruction "op source, destination, destination" on named operands of the rounds.
#define VELMORINE_CHACHA_OP(op, source, destination) \
  op " %[" source "], %[" destination "], %[" destination "]\n\t"
#define VELMORINE_CHACHA_SHIFT(op, bits, source, destination) \
  op " $" bits ", %[" source "], %[" destination "]\n\t"
// Rotates each 32-bit word of b0 and b1 left by `left` bits through the temporaries t0 and t1.
#define VELMORINE_CHACHA_ROTATE_PAIR(b0, b1, left, right) \
  VELMORINE_CHACHA_SHIFT("vpslld", left, b0, "t0")        \
  VELMORINE_CHACHA_SHIFT("vpslld", left, b1, "t1")        \
  VELMORINE_CHACHA_SHIFT("vpsrld", right, b0, b0)         \
  VELMORINE_CHACHA_SHIFT("vpsrld", right, b1, b1)         \
  VELMORINE_CHACHA_OP("vpor", "t0", b0)                   \
  VELMORINE_CHACHA_OP("vpor", "t1", b1)

// Half of two quarter rounds side by side: a += b, d ^= a, d <<<= 16 or 8 (a byte shuffle),
// c += d, b ^= c, b <<<= 12 or 7 (two shifts through the temporaries t0 and t1).
#define VELMORINE_CHACHA_HALF_QR_PAIR(a0, b0, c0, d0, a1, b1, c1, d1, rotate_d, left, right) \
  VELMORINE_CHACHA_OP("vpaddd", b0, a0)                                                      \
  VELMORINE_CHACHA_OP("vpaddd", b1, a1)                                                      \
  VELMORINE_CHACHA_OP("vpxor", a0, d0)                                                       \
  VELMORINE_CHACHA_OP("vpxor", a1, d1)                                                       \
  VELMORINE_CHACHA_OP("vpshufb", rotate_d, d0)                                               \
  VELMORINE_CHACHA_OP("vpshufb", rotate_d, d1)                                               \
  VELMORINE_CHACHA_OP("vpaddd", d0, c0)                                                      \
  VELMORINE_CHACHA_OP("vpaddd", d1, c1)                                                      \
  VELMORINE_CHACHA_OP("vpxor", c0, b0)                                                       \
  VELMORINE_CHACHA_OP("vpxor", c1, b1)                                                       \
  VELMORINE_CHACHA_ROTATE_PAIR(b0, b1, left, right)

#define VELMORINE_CHACHA_QR_PAIR(a0, b0, c0, d0, a1, b1, c1, d1)                        \
  VELMORINE_CHACHA_HALF_QR_PAIR(a0, b0, c0, d0, a1, b1, c1, d1, "rotate16", "12", "20") \
  VELMORINE_CHACHA_HALF_QR_PAIR(a0, b0, c0, d0, a1, b1, c1, d1, "rotate8", "7", "25")

#define VELMORINE_CHACHA_MOVE(source, destination) "vmovdqa " source ", " destination "\n\t"
// The two third-row words in c0 and c1 go out to memory at `out0` and `out1`, and the two at
// `in0` and `in1` come in.
#define VELMORINE_CHACHA_SWAP_THIRD_ROW(out0, out1, in0, in1) \
  VELMORINE_CHACHA_MOVE("%[c0]", out0)                        \
  VELMORINE_CHACHA_MOVE("%[c1]", out1)                        \
  VELMORINE_CHACHA_MOVE(in0, "%[c0]")                         \
  VELMORINE_CHACHA_MOVE(in1, "%[c1]")

// Eight blocks side by side: vector i holds word i of each of the eight blocks. `x` becomes
// twenty rounds of `start` (32-byte aligned, not yet added back). The rounds are written in
// assembly so that twelve words, two of the third row and two temporaries stay in the sixteen
// registers, the other two third-row words waiting in `spill`: the compiler's own allocation of
// the same steps spills words every round.
[[gnu::always_inline]] inline void twenty_rounds(const __m256i start[16], __m256i spill[4],
                                                 __m256i x[16]) {
  unsigned rounds;
  __asm__(
      "vmovdqa 0(%[start]), %[a0]\n\t"
      "vmovdqa 32(%[start]), %[a1]\n\t"
      "vmovdqa 64(%[start]), %[a2]\n\t"
      "vmovdqa 96(%[start]), %[a3]\n\t"
      "vmovdqa 128(%[start]), %[b0]\n\t"
      "vmovdqa 160(%[start]), %[b1]\n\t"
      "vmovdqa 192(%[start]), %[b2]\n\t"
      "vmovdqa 224(%[start]), %[b3]\n\t"
      "vmovdqa 256(%[start]), %[c0]\n\t"
      "vmovdqa 288(%[start]), %[c1]\n\t"
      "vmovdqa 320(%[start]), %[t0]\n\t"
      "vmovdqa 352(%[start]), %[t1]\n\t"
      "vmovdqa %[t0], 64(%[spill])\n\t"
      "vmovdqa %[t1], 96(%[spill])\n\t"
      "vmovdqa 384(%[start]), %[d0]\n\t"
      "vmovdqa 416(%[start]), %[d1]\n\t"
      "vmovdqa 448(%[start]), %[d2]\n\t"
      "vmovdqa 480(%[start]), %[d3]\n\t"
      "movl $10, %k[rounds]\n\t"
      "1:\n\t"
      // Columns 0 and 1 with words 8 and 9, then 2 and 3 with words 10 and 11.
      VELMORINE_CHACHA_QR_PAIR("a0", "b0", "c0", "d0", "a1", "b1", "c1", "d1")
      VELMORINE_CHACHA_SWAP_THIRD_ROW("0(%[spill])", "32(%[spill])", "64(%[spill])", "96(%[spill])")
      VELMORINE_CHACHA_QR_PAIR("a2", "b2", "c0", "d2", "a3", "b3", "c1", "d3")
      // Diagonals through words 10 and 11, then through 8 and 9.
      VELMORINE_CHACHA_QR_PAIR("a0", "b1", "c0", "d3", "a1", "b2", "c1", "d0")
      VELMORINE_CHACHA_SWAP_THIRD_ROW("64(%[spill])", "96(%[spill])", "0(%[spill])", "32(%[spill])")
      VELMORINE_CHACHA_QR_PAIR("a2", "b3", "c0", "d1", "a3", "b0", "c1", "d2")
      "decl %k[rounds]\n\t"
      "jnz 1b\n\t"
      "vmovdqa 64(%[spill]), %[t0]\n\t"
      "vmovdqa 96(%[spill]), %[t1]\n\t"
      : [a0] "=&x"(x[0]), [a1] "=&x"(x[1]), [a2] "=&x"(x[2]), [a3] "=&x"(x[3]),
        [b0] "=&x"(x[4]), [b1] "=&x"(x[5]), [b2] "=&x"(x[6]), [b3] "=&x"(x[7]),
        [c0] "=&x"(x[8]), [c1] "=&x"(x[9]), [t0] "=&x"(x[10]), [t1] "=&x"(x[11]),
        [d0] "=&x"(x[12]), [d1] "=&x"(x[13]), [d2] "=&x"(x[14]), [d3] "=&x"(x[15]),
        [rounds] "=&r"(rounds), "=m"(*reinterpret_cast<__m256i(*)[4]>(spill))
      : [start] "r"(start), [spill] "r"(spill), "m"(*reinterpret_cast<const __m256i(*)[16]>(start)),
        [rotate16] "m"(kRotate16), [rotate8] "m"(kRotate8)
      : "cc");
}

#undef VELMORINE_CHACHA_SWAP_THIRD_ROW
#undef VELMORINE_CHACHA_MOVE
#undef VELMORINE_CHACHA_QR_PAIR
#undef VELMORINE_CHACHA_HALF_QR_PAIR
#undef VELMORINE_CHACHA_ROTATE_PAIR
#undef VELMORINE_CHACHA_SHIFT
#undef VELMORINE_CHACHA_OP

// Transposes eight vectors of one word each into eight 32-byte rows, one per block.
[[gnu::always_inline]] inline void transpose(__m256i x[8]) {
  const __m256i t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(x[4], x[5]), t5 = _mm256_unpackhi_epi32(x[4], x[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(x[6], x[7]), t7 = _mm256_unpackhi_epi32(x[6], x[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  x[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  x[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  x[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  x[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  x[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  x[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  x[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  x[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// The eight blocks' starting words, broadcast once per call; only the counters move.
struct EightStarts {
  alignas(32) __m256i words[16];

  explicit EightStarts(const std::uint32_t input[16]) {
    for (int i = 0; i < 16; ++i) words[i] = _mm256_set1_epi32(static_cast<int>(input[i]));
    advance_counters(_mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  }

  // Adds `step` to each lane's 64-bit counter; a lane whose low word wraps carries into the
  // high word.
  void advance_counters(__m256i step) {
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u));
    words[12] = _mm256_add_epi32(words[12], step);
    const __m256i wrapped =
        _mm256_cmpgt_epi32(_mm256_xor_si256(step, sign), _mm256_xor_si256(words[12], sign));
    words[13] = _mm256_sub_epi32(words[13], wrapped);
  }
};

// Eight keystream blocks XORed into 512 bytes; `spill` is aligned scratch. The words stay in
// registers from the rounds to the stores.
[[gnu::always_inline]] inline void xor_eight_blocks(const EightStarts& starts, __m256i spill[4],
                                                    const std::uint8_t* in, std::uint8_t* out) {
  __m256i x[16];
  twenty_rounds(starts.words, spill, x);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], starts.words[i]);
  transpose(x);
  transpose(x + 8);
  // After the transposes x[j] is the first half of block j and x[8 + j] its second half.
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    const int offset = 64 * (i % 8) + 32 * (i / 8);
    const __m256i data = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + offset));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + offset), _mm256_xor_si256(data, x[i]));
  }
}

inline void advance(std::uint32_t input[16], std::uint32_t blocks) {
  const std::uint32_t before = input[12];
  input[12] += blocks;
  if (input[12] < before) ++input[13];
}

// Overwrites the stack below the caller, where the batches may have spilled keystream; the area
// is larger than their stack frame.
[[gnu::noinline]] void scrub_stack() {
  alignas(32) std::uint8_t area[2048];
  wipe_secret(area, sizeof area);
}

// Advances the counter in `input` past every block begun.
[[gnu::noinline]] void xor_batches(std::uint32_t input[16], const std::uint8_t* in,
                                   std::uint8_t* out, std::size_t length) {
  EightStarts starts(input);
  const __m256i eight = _mm256_set1_epi32(8);
  alignas(32) __m256i spill[4];
  while (length >= 512) {
    xor_eight_blocks(starts, spill, in, out);
    starts.advance_counters(eight);
    advance(input, 8);
    in += 512;
    out += 512;
    length -= 512;
  }
  if (length != 0) {
    // The last partial batch: keystream into a buffer, then only the bytes wanted.
    alignas(32) std::uint8_t keystream[512] = {};
    xor_eight_blocks(starts, spill, keystream, keystream);
    for (std::size_t i = 0; i < length; ++i) out[i] = in[i] ^ keystream[i];
    advance(input, static_cast<std::uint32_t>((length + 63) / 64));
    wipe_secret(keystream, sizeof keystream);
  }
  // Keystream must not outlive the call, in memory or in the vector registers.
  wipe_secret(&starts, sizeof starts);
  wipe_secret(spill, sizeof spill);
  _mm256_zeroall();
}

}  // namespace

void chacha_xor_avx2(std::uint32_t input[16], const std::uint8_t* in, std::uint8_t* out,
                     std::size_t length) {
  xor_batches(input, in, out, length);
  scrub_stack();
}

}  // namespace velmorine::secure

#endif
