// The row kernels in plain C++, for any processor. Each lane operation is a
// loop over four elements; every value rounded to 32 bits is stored in a
// float object before it is widened again.
//
// g++ 12 at -O3 has been seen to drop such a rounding: where a widened,
// rounded value was both stored and blended into the kept state, the blend
// received the unrounded double. narrow() therefore hands its floats through
// an empty asm statement that may have changed them, so that no optimiser
// can see through the rounding.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lsor_fast_kernel.h"

namespace varek::flow::lsor_fast_detail {
namespace portable_isa {

struct Ops {
  struct F {
    float v[4];
  };
  struct D {
    double v[4];
  };
  struct M {
    bool on[4];
  };

  static F load_f(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static D load_d(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store_f(float* p, const F& a) {
    for (int j = 0; j < 4; ++j) p[j] = a.v[j];
  }
  static void store_d(double* p, const D& a) {
    for (int j = 0; j < 4; ++j) p[j] = a.v[j];
  }
  static D widen(const F& a) {
    D r;
    for (int j = 0; j < 4; ++j) r.v[j] = static_cast<double>(a.v[j]);
    return r;
  }
  static F narrow(const D& a) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = static_cast<float>(a.v[j]);
    asm volatile("" : "+m"(r));
    return r;
  }
  static D add(const D& a, const D& b) {
    D r;
    for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] + b.v[j];
    return r;
  }
  static D sub(const D& a, const D& b) {
    D r;
    for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] - b.v[j];
    return r;
  }
  static D mul(const D& a, const D& b) {
    D r;
    for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] * b.v[j];
    return r;
  }
  static D div(const D& a, const D& b) {
    D r;
    for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] / b.v[j];
    return r;
  }
  static M mask(unsigned bits) {
    return {{(bits & 1u) != 0, (bits & 2u) != 0, (bits & 4u) != 0, (bits & 8u) != 0}};
  }
  static D select(const M& m, const D& a, const D& b) {
    D r;
    for (int j = 0; j < 4; ++j) r.v[j] = m.on[j] ? a.v[j] : b.v[j];
    return r;
  }
  static D zero_d() { return {{0.0, 0.0, 0.0, 0.0}}; }
  static D broadcast(double x) { return {{x, x, x, x}}; }
  static F is_negative_zero(const F& f) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = (f.v[j] == 0.0f && std::signbit(f.v[j])) ? 1.0f : 0.0f;
    return r;
  }
  static F or_f(const F& a, const F& b) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = (a.v[j] != 0.0f || b.v[j] != 0.0f) ? 1.0f : 0.0f;
    return r;
  }
  static bool any_f(const F& a) {
    return a.v[0] != 0.0f || a.v[1] != 0.0f || a.v[2] != 0.0f || a.v[3] != 0.0f;
  }
  static F zero_f() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
  static F lane_up(const F& v, const F& u) { return {{u.v[3], v.v[0], v.v[1], v.v[2]}}; }
  static F lane_down(const F& v, const F& u) { return {{v.v[1], v.v[2], v.v[3], u.v[0]}}; }
  static F sub_f(const F& a, const F& b) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] - b.v[j];
    return r;
  }
  static F abs_f(const F& a) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = std::fabs(a.v[j]);
    return r;
  }
  static F max_f(const F& a, const F& b) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = a.v[j] > b.v[j] ? a.v[j] : b.v[j];
    return r;
  }
  // Lane masks on F are 1.0f (on) and 0.0f (off).
  static F mask_f(unsigned bits) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = (bits >> j) & 1u ? 1.0f : 0.0f;
    return r;
  }
  static F select_f(const F& m, const F& a, const F& b) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = m.v[j] != 0.0f ? a.v[j] : b.v[j];
    return r;
  }
  static F keep_f(const F& a, const F& m) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = m.v[j] != 0.0f ? a.v[j] : 0.0f;
    return r;
  }
  static F is_nan_f(const F& a) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = std::isnan(a.v[j]) ? 1.0f : 0.0f;
    return r;
  }
  static F is_inf_f(const F& a) {
    F r;
    for (int j = 0; j < 4; ++j) r.v[j] = std::isinf(a.v[j]) ? 1.0f : 0.0f;
    return r;
  }
  static void store_change(float* out, const F& a) {
    for (int j = 0; j < 4; ++j) out[j] = a.v[j];
  }
  static D lane_up_d(const D& v, const D& u) { return {{u.v[3], v.v[0], v.v[1], v.v[2]}}; }
  static D lane_down_d(const D& v, const D& u) { return {{v.v[1], v.v[2], v.v[3], u.v[0]}}; }
};

#include "lsor_fast_rows.h"

}  // namespace portable_isa

const KernelTable& portable_kernels() {
  static const KernelTable table = portable_isa::kernel_body::make_table();
  return table;
}

}  // namespace varek::flow::lsor_fast_detail
