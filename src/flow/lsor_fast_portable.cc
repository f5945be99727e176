// The row kernels in plain C++, for any processor. Each lane operation is a
// loop over the eight lanes; every value rounded to 32 bits is stored in a
// float object before it is widened again.
//
// g++ 12 at -O3 has been seen to drop such a rounding: where a widened,
// rounded value was both stored and blended into the kept state, the blend
// received the unrounded double. narrow() therefore hands its floats through
// an empty asm statement that may have changed them, so that no optimiser
// can see through the rounding.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lsor_fast_kernel.h"

namespace varek::flow::lsor_fast_detail {
namespace portable_isa {

struct Ops {
  static constexpr int n = lanes;
  static constexpr int most_rows = 4;
  struct F {
    float v[n];
  };
  struct D {
    double v[n];
  };
  struct M {
    bool on[n];
  };

  static F load_f(const float* p) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = p[j];
    return r;
  }
  static D load_d(const double* p) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = p[j];
    return r;
  }
  static void store_f(float* p, const F& a) {
    for (int j = 0; j < n; ++j) p[j] = a.v[j];
  }
  static void store_d(double* p, const D& a) {
    for (int j = 0; j < n; ++j) p[j] = a.v[j];
  }
  static D widen(const F& a) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = static_cast<double>(a.v[j]);
    return r;
  }
  static F narrow(const D& a) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = static_cast<float>(a.v[j]);
    asm volatile("" : "+m"(r));
    return r;
  }
  static D rounded(const D& a) { return widen(narrow(a)); }
  static D load_wide(const float* p) { return widen(load_f(p)); }
  static D add(const D& a, const D& b) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = a.v[j] + b.v[j];
    return r;
  }
  static D sub(const D& a, const D& b) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = a.v[j] - b.v[j];
    return r;
  }
  static D mul(const D& a, const D& b) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = a.v[j] * b.v[j];
    return r;
  }
  static D div(const D& a, const D& b) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = a.v[j] / b.v[j];
    return r;
  }
  static M mask(unsigned bits) {
    M r;
    for (int j = 0; j < n; ++j) r.on[j] = ((bits >> j) & 1u) != 0;
    return r;
  }
  static D select(const M& m, const D& a, const D& b) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = m.on[j] ? a.v[j] : b.v[j];
    return r;
  }
  static D zero_d() { return broadcast(0.0); }
  static D broadcast(double x) {
    D r;
    for (int j = 0; j < n; ++j) r.v[j] = x;
    return r;
  }
  static F is_negative_zero(const F& f) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = (f.v[j] == 0.0f && std::signbit(f.v[j])) ? 1.0f : 0.0f;
    return r;
  }
  static F or_f(const F& a, const F& b) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = (a.v[j] != 0.0f || b.v[j] != 0.0f) ? 1.0f : 0.0f;
    return r;
  }
  static bool any_f(const F& a) {
    bool any = false;
    for (int j = 0; j < n; ++j) any = any || a.v[j] != 0.0f;
    return any;
  }
  static F zero_f() {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = 0.0f;
    return r;
  }
  // (u[n - 1], v[0], .., v[n - 2]) and (v[1], .., v[n - 1], u[0]), on F or D.
  template <class V>
  static V shifted_up(const V& v, const V& u) {
    V r;
    r.v[0] = u.v[n - 1];
    for (int j = 1; j < n; ++j) r.v[j] = v.v[j - 1];
    return r;
  }
  template <class V>
  static V shifted_down(const V& v, const V& u) {
    V r;
    for (int j = 0; j + 1 < n; ++j) r.v[j] = v.v[j + 1];
    r.v[n - 1] = u.v[0];
    return r;
  }
  static F lane_up(const F& v, const F& u) { return shifted_up(v, u); }
  static F lane_down(const F& v, const F& u) { return shifted_down(v, u); }
  static F sub_f(const F& a, const F& b) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = a.v[j] - b.v[j];
    return r;
  }
  static F abs_f(const F& a) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = std::fabs(a.v[j]);
    return r;
  }
  static F max_f(const F& a, const F& b) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
    return r;
  }
  // Lane masks on F are 1.0f (on) and 0.0f (off).
  static F mask_f(unsigned bits) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = (bits >> j) & 1u ? 1.0f : 0.0f;
    return r;
  }
  static F select_f(const F& m, const F& a, const F& b) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = m.v[j] != 0.0f ? a.v[j] : b.v[j];
    return r;
  }
  static F keep_f(const F& a, const F& m) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = m.v[j] != 0.0f ? a.v[j] : 0.0f;
    return r;
  }
  static F is_nan_f(const F& a) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = std::isnan(a.v[j]) ? 1.0f : 0.0f;
    return r;
  }
  static F is_inf_f(const F& a) {
    F r;
    for (int j = 0; j < n; ++j) r.v[j] = std::isinf(a.v[j]) ? 1.0f : 0.0f;
    return r;
  }
  static void store_change(float* out, const F& a) {
    for (int j = 0; j < n; ++j) out[j] = a.v[j];
  }
  static D lane_up_d(const D& v, const D& u) { return shifted_up(v, u); }
  static D lane_down_d(const D& v, const D& u) { return shifted_down(v, u); }
};

#include "lsor_fast_rows.h"

}  // namespace portable_isa

const KernelTable& portable_kernels() {
  static const KernelTable table = portable_isa::kernel_body::make_table();
  return table;
}

}  // namespace varek::flow::lsor_fast_detail
