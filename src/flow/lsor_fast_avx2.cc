// The row kernels for processors with AVX2, compiled for AVX2 in this file
// only (the build adds -mavx2 -mno-fma to it); the fast solver calls them only
// when the processor reports AVX2. The eight floats of a row vector element
// are one 256-bit vector; their doubles are two 256-bit halves, lanes 0..3
// and 4..7. Products and sums stay separate instructions: a fused
// multiply-add would skip a rounding.
#include "lsor_fast_kernel.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varek::flow::lsor_fast_detail {
namespace avx2_isa {

static_assert(lanes == 8, "one 256-bit vector of floats per row vector element");

// Eight doubles: lanes 0..3 and 4..7.
struct Doubles {
  __m256d lo, hi;
};

// Four lanes' mask of a half: all bits set where bit j of `bits` is.
inline __m256d half_mask(unsigned bits) {
  const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
  const __m256i set =
      _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(bits)), lane_bits);
  return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane_bits));
}

// (u[3], v[0], v[1], v[2]) and (v[1], v[2], v[3], u[0]) on halves: across
// the two vectors' 128-bit halves, then the doubles within each.
inline __m256d half_up(__m256d v, __m256d u) {
  return _mm256_shuffle_pd(_mm256_permute2f128_pd(u, v, 0x21), v, 0x5);
}
inline __m256d half_down(__m256d v, __m256d u) {
  return _mm256_shuffle_pd(v, _mm256_permute2f128_pd(v, u, 0x21), 0x5);
}

struct Ops {
  using F = __m256;
  using D = Doubles;
  using M = Doubles;
  // Two row vectors at a time: each keeps its doubles in two registers, and
  // four of them would not fit in the sixteen.
  static constexpr int most_rows = 2;

  static F load_f(const float* p) { return _mm256_load_ps(p); }
  static D load_d(const double* p) { return {_mm256_load_pd(p), _mm256_load_pd(p + 4)}; }
  static void store_d(double* p, D a) {
    _mm256_store_pd(p, a.lo);
    _mm256_store_pd(p + 4, a.hi);
  }
  static void store_f(float* p, F a) { _mm256_store_ps(p, a); }
  static D widen(F a) {
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(a)),
            _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1))};
  }
  static F narrow(D a) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(a.lo)),
                                _mm256_cvtpd_ps(a.hi), 1);
  }
  // Half by half, with no 256-bit F between.
  static D rounded(D a) {
    return {_mm256_cvtps_pd(_mm256_cvtpd_ps(a.lo)), _mm256_cvtps_pd(_mm256_cvtpd_ps(a.hi))};
  }
  // Each half converted from memory, with no 256-bit load to split.
  static D load_wide(const float* p) {
    return {_mm256_cvtps_pd(_mm_load_ps(p)), _mm256_cvtps_pd(_mm_load_ps(p + 4))};
  }
  static D add(D a, D b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
  static D sub(D a, D b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }
  static D mul(D a, D b) { return {_mm256_mul_pd(a.lo, b.lo), _mm256_mul_pd(a.hi, b.hi)}; }
  static D div(D a, D b) { return {_mm256_div_pd(a.lo, b.lo), _mm256_div_pd(a.hi, b.hi)}; }
  static M mask(unsigned bits) { return {half_mask(bits), half_mask(bits >> 4)}; }
  static D select(M m, D a, D b) {
    return {_mm256_blendv_pd(b.lo, a.lo, m.lo), _mm256_blendv_pd(b.hi, a.hi, m.hi)};
  }
  static D zero_d() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
  static D broadcast(double x) { return {_mm256_set1_pd(x), _mm256_set1_pd(x)}; }
  static F is_negative_zero(F f) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_castps_si256(f), _mm256_set1_epi32(static_cast<int>(0x80000000u))));
  }
  static F or_f(F a, F b) { return _mm256_or_ps(a, b); }
  static bool any_f(F a) { return _mm256_movemask_ps(a) != 0; }
  static F zero_f() { return _mm256_setzero_ps(); }
  // (u[7], v[0], .., v[6]): the 128-bit halves (u[4..7], v[0..3]), then
  // within each half the last float of the lower with the first three of
  // the upper.
  static F lane_up(F v, F u) {
    const __m256i across = _mm256_castps_si256(_mm256_permute2f128_ps(u, v, 0x21));
    return _mm256_castsi256_ps(_mm256_alignr_epi8(_mm256_castps_si256(v), across, 12));
  }
  // (v[1], .., v[7], u[0]): the halves (v[4..7], u[0..3]), then within each
  // half the last three floats of the lower with the first of the upper.
  static F lane_down(F v, F u) {
    const __m256i across = _mm256_castps_si256(_mm256_permute2f128_ps(v, u, 0x21));
    return _mm256_castsi256_ps(_mm256_alignr_epi8(across, _mm256_castps_si256(v), 4));
  }
  static F sub_f(F a, F b) { return _mm256_sub_ps(a, b); }
  static F abs_f(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  // maxps returns its second operand unless the first is greater.
  static F max_f(F a, F b) { return _mm256_max_ps(a, b); }
  static F mask_f(unsigned bits) {
    const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    const __m256i set =
        _mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), lane_bits);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(set, lane_bits));
  }
  static F select_f(F m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
  static F keep_f(F a, F m) { return _mm256_and_ps(a, m); }
  static F is_nan_f(F a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  static F is_inf_f(F a) {
    return _mm256_cmp_ps(abs_f(a), _mm256_set1_ps(std::numeric_limits<float>::infinity()),
                         _CMP_EQ_OQ);
  }
  static void store_change(float* out, F a) { _mm256_storeu_ps(out, a); }
  // Lanes 0..3 take (u[7], v[0], v[1], v[2]), lanes 4..7 (v[3], .., v[6]);
  // and the other way round.
  static D lane_up_d(D v, D u) { return {half_up(v.lo, u.hi), half_up(v.hi, v.lo)}; }
  static D lane_down_d(D v, D u) { return {half_down(v.lo, v.hi), half_down(v.hi, u.lo)}; }
};

#include "lsor_fast_rows.h"

}  // namespace avx2_isa

const KernelTable& avx2_kernels() {
  static const KernelTable table = avx2_isa::kernel_body::make_table();
  return table;
}

}  // namespace varek::flow::lsor_fast_detail

#endif
