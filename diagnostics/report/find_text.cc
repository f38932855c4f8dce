#include "report/find_text.h"

#include <cstring>

#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define GRINDLE_FIND_TEXT_X86 1
#endif

namespace grindle {
namespace {

#ifdef GRINDLE_FIND_TEXT_X86

// The places from `at` on whose first and last bytes agree with the
// pattern's are compared whole; the rest of the buffer, too short for a
// vector to be loaded at both ends, is left to memmem.
//
// Both loops below: bit k of `candidates` is set when in[at + k] is the
// pattern's first byte and in[at + k + last] its last, so the pattern's
// middle bytes alone are left to compare.

const char* findTextSse2(const char* in, std::size_t size, std::string_view pattern) {
  const std::size_t last = pattern.size() - 1;
  const __m128i first = _mm_set1_epi8(pattern.front()), final = _mm_set1_epi8(pattern.back());
  std::size_t at = 0;
  for (; at + last + 16 <= size; at += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + last));
    unsigned candidates = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, final))));
    for (; candidates; candidates &= candidates - 1) {
      const char* place = in + at + __builtin_ctz(candidates);
      if (std::memcmp(place + 1, pattern.data() + 1, last - 1) == 0) return place;
    }
  }
  return static_cast<const char*>(memmem(in + at, size - at, pattern.data(), pattern.size()));
}

__attribute__((target("avx2"))) const char* findTextAvx2(const char* in, std::size_t size,
                                                         std::string_view pattern) {
  const std::size_t last = pattern.size() - 1;
  const __m256i first = _mm256_set1_epi8(pattern.front()), final = _mm256_set1_epi8(pattern.back());
  std::size_t at = 0;
  for (; at + last + 32 <= size; at += 32) {
    const __m256i head = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + last));
    unsigned candidates = static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(head, first), _mm256_cmpeq_epi8(tail, final))));
    for (; candidates; candidates &= candidates - 1) {
      const char* place = in + at + __builtin_ctz(candidates);
      if (std::memcmp(place + 1, pattern.data() + 1, last - 1) == 0) return place;
    }
  }
  return findTextSse2(in + at, size - at, pattern);
}

bool hasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();  // (a static program has not necessarily run it yet)
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

#endif

}  // namespace

const char* findText(const char* in, std::size_t size, std::string_view pattern) {
  if (pattern.empty()) return in;
  if (size < pattern.size()) return nullptr;
  if (pattern.size() == 1) return static_cast<const char*>(std::memchr(in, pattern[0], size));
#ifdef GRINDLE_FIND_TEXT_X86
  return hasAvx2() ? findTextAvx2(in, size, pattern) : findTextSse2(in, size, pattern);
#else
  return static_cast<const char*>(memmem(in, size, pattern.data(), pattern.size()));
#endif
}

}  // namespace grindle
