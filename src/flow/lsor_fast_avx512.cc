// The row kernels for processors with AVX-512 (F, VL, DQ, BW), compiled for
// it in this file only (the build adds -mavx512f -mavx512vl -mavx512dq
// -mavx512bw -mno-fma to it); the fast solver calls them only when the
// processor reports all four. The eight floats of a row vector element are
// one 256-bit vector, their doubles one 512-bit vector; the lane masks of
// the doubles are mask registers. Products and sums stay separate
// instructions: a fused multiply-add would skip a rounding.
#include "lsor_fast_kernel.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace varek::flow::lsor_fast_detail {
namespace avx512_isa {

static_assert(lanes == 8, "one 512-bit vector of doubles per row vector element");

struct Ops {
  using F = __m256;
  using D = __m512d;
  using M = __mmask8;
  static constexpr int most_rows = 4;

  static F load_f(const float* p) { return _mm256_load_ps(p); }
  static D load_d(const double* p) { return _mm512_load_pd(p); }
  static void store_d(double* p, D a) { _mm512_store_pd(p, a); }
  static void store_f(float* p, F a) { _mm256_store_ps(p, a); }
  // Here and in the lane shifts on D: the zero-masking forms with every
  // lane set, which are the plain instructions; the plain intrinsics of
  // g++ 12 start from an undefined vector, which its own warnings take for
  // an uninitialised one.
  static D widen(F a) { return _mm512_maskz_cvtps_pd(0xFF, a); }
  // Rounded as the control register says: to nearest even.
  static F narrow(D a) { return _mm512_maskz_cvtpd_ps(0xFF, a); }
  static D rounded(D a) { return widen(narrow(a)); }
  static D load_wide(const float* p) { return widen(load_f(p)); }
  static D add(D a, D b) { return _mm512_add_pd(a, b); }
  static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
  static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
  static D div(D a, D b) { return _mm512_div_pd(a, b); }
  static M mask(unsigned bits) { return static_cast<__mmask8>(bits); }
  // blend takes its second operand where the mask is set.
  static D select(M m, D a, D b) { return _mm512_mask_blend_pd(m, b, a); }
  static D zero_d() { return _mm512_setzero_pd(); }
  static D broadcast(double x) { return _mm512_set1_pd(x); }
  static F is_negative_zero(F f) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(
        _mm256_castps_si256(f), _mm256_set1_epi32(static_cast<int>(0x80000000u))));
  }
  static F or_f(F a, F b) { return _mm256_or_ps(a, b); }
  static bool any_f(F a) { return _mm256_movemask_ps(a) != 0; }
  static F zero_f() { return _mm256_setzero_ps(); }
  // valign shifts the pair (high: first operand, low: second) down by whole
  // lanes: (u[7], v[0], .., v[6]) and (v[1], .., v[7], u[0]).
  static F lane_up(F v, F u) {
    return _mm256_castsi256_ps(
        _mm256_alignr_epi32(_mm256_castps_si256(v), _mm256_castps_si256(u), 7));
  }
  static F lane_down(F v, F u) {
    return _mm256_castsi256_ps(
        _mm256_alignr_epi32(_mm256_castps_si256(u), _mm256_castps_si256(v), 1));
  }
  static F sub_f(F a, F b) { return _mm256_sub_ps(a, b); }
  static F abs_f(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  // maxps returns its second operand unless the first is greater.
  static F max_f(F a, F b) { return _mm256_max_ps(a, b); }
  static F mask_f(unsigned bits) {
    return _mm256_castsi256_ps(
        _mm256_movm_epi32(static_cast<__mmask8>(bits)));
  }
  static F select_f(F m, F a, F b) { return _mm256_blendv_ps(b, a, m); }
  static F keep_f(F a, F m) { return _mm256_and_ps(a, m); }
  static F is_nan_f(F a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  static F is_inf_f(F a) {
    return _mm256_cmp_ps(abs_f(a), _mm256_set1_ps(std::numeric_limits<float>::infinity()),
                         _CMP_EQ_OQ);
  }
  static void store_change(float* out, F a) { _mm256_storeu_ps(out, a); }
  static D lane_up_d(D v, D u) {
    return _mm512_castsi512_pd(
        _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(v), _mm512_castpd_si512(u), 7));
  }
  static D lane_down_d(D v, D u) {
    return _mm512_castsi512_pd(
        _mm512_maskz_alignr_epi64(0xFF, _mm512_castpd_si512(u), _mm512_castpd_si512(v), 1));
  }
};

#include "lsor_fast_rows.h"

}  // namespace avx512_isa

const KernelTable& avx512_kernels() {
  static const KernelTable table = avx512_isa::kernel_body::make_table();
  return table;
}

}  // namespace varek::flow::lsor_fast_detail

#endif
