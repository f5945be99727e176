// The row kernels for processors with AVX2, compiled for AVX2 in this file
// only (the build adds -mavx2 -mno-fma to it); the fast solver calls them only
// when the processor reports AVX2. Four rows share one vector: 128 bits of
// floats, 256 bits of doubles. Products and sums stay separate instructions:
// a fused multiply-add would skip a rounding.
#include "lsor_fast_kernel.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cmath>
#include <limits>

namespace varek::flow::lsor_fast_detail {
namespace avx2_isa {

struct Ops {
  using F = __m128;
  using D = __m256d;
  using M = __m256d;

  static F load_f(const float* p) { return _mm_load_ps(p); }
  static D load_d(const double* p) { return _mm256_load_pd(p); }
  static void store_d(double* p, D a) { _mm256_store_pd(p, a); }
  static void store_f(float* p, F a) { _mm_store_ps(p, a); }
  static D widen(F a) { return _mm256_cvtps_pd(a); }
  static F narrow(D a) { return _mm256_cvtpd_ps(a); }
  static D add(D a, D b) { return _mm256_add_pd(a, b); }
  static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
  static D div(D a, D b) { return _mm256_div_pd(a, b); }
  static M mask(unsigned bits) {
    const __m256i lane_bits = _mm256_setr_epi64x(1, 2, 4, 8);
    const __m256i set =
        _mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(bits)), lane_bits);
    return _mm256_castsi256_pd(_mm256_cmpeq_epi64(set, lane_bits));
  }
  static D select(M m, D a, D b) { return _mm256_blendv_pd(b, a, m); }
  static D zero_d() { return _mm256_setzero_pd(); }
  static D broadcast(double x) { return _mm256_set1_pd(x); }
  static F is_negative_zero(F f) {
    return _mm_castsi128_ps(
        _mm_cmpeq_epi32(_mm_castps_si128(f), _mm_set1_epi32(static_cast<int>(0x80000000u))));
  }
  static F or_f(F a, F b) { return _mm_or_ps(a, b); }
  static bool any_f(F a) { return _mm_movemask_ps(a) != 0; }
  static F zero_f() { return _mm_setzero_ps(); }
  static F lane_up(F v, F u) {
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(v), _mm_castps_si128(u), 12));
  }
  static F lane_down(F v, F u) {
    return _mm_castsi128_ps(_mm_alignr_epi8(_mm_castps_si128(u), _mm_castps_si128(v), 4));
  }
  static F sub_f(F a, F b) { return _mm_sub_ps(a, b); }
  static F abs_f(F a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  // maxps returns its second operand unless the first is greater.
  static F max_f(F a, F b) { return _mm_max_ps(a, b); }
  static F mask_f(unsigned bits) {
    const __m128i lane_bits = _mm_setr_epi32(1, 2, 4, 8);
    const __m128i set = _mm_and_si128(_mm_set1_epi32(static_cast<int>(bits)), lane_bits);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(set, lane_bits));
  }
  static F select_f(F m, F a, F b) { return _mm_blendv_ps(b, a, m); }
  static F keep_f(F a, F m) { return _mm_and_ps(a, m); }
  static F is_nan_f(F a) { return _mm_cmpunord_ps(a, a); }
  static F is_inf_f(F a) {
    return _mm_cmpeq_ps(abs_f(a), _mm_set1_ps(std::numeric_limits<float>::infinity()));
  }
  static void store_change(float* out, F a) { _mm_storeu_ps(out, a); }
  // (u[3], v[0], v[1], v[2]) and (v[1], v[2], v[3], u[0]): the halves
  // across the two vectors, then the doubles within each half.
  static D lane_up_d(D v, D u) {
    return _mm256_shuffle_pd(_mm256_permute2f128_pd(u, v, 0x21), v, 0x5);
  }
  static D lane_down_d(D v, D u) {
    return _mm256_shuffle_pd(v, _mm256_permute2f128_pd(v, u, 0x21), 0x5);
  }
};

#include "lsor_fast_rows.h"

}  // namespace avx2_isa

const KernelTable& avx2_kernels() {
  static const KernelTable table = avx2_isa::kernel_body::make_table();
  return table;
}

}  // namespace varek::flow::lsor_fast_detail

#endif
