// The row kernels in plain C++, for any processor. Every value rounded to 32
// bits is stored in a float object before it is widened again.
//
// The eight lanes are the compiler's generic vectors, so that each lane
// operation is one expression on all eight: the compiler lowers them to the
// processor's own vectors (two doubles with SSE2) only after it has
// optimised the kernels. Written as loops over the lanes, the kernels' many
// variants, each unrolled over the lanes and over up to four row vectors,
// took minutes to compile; one row vector a call (most_rows) gives the same
// bits, since the rows are independent.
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
#include <limits>

#include "lsor_fast_kernel.h"

namespace varek::flow::lsor_fast_detail {
namespace portable_isa {

// Eight lanes of floats, of doubles, and the masks of each (all bits set:
// on), aligned as their elements so that the calls between the kernels'
// parts pass them alike whatever the processor's vectors.
typedef float F8 __attribute__((vector_size(32), aligned(4)));
typedef double D8 __attribute__((vector_size(64), aligned(8)));
typedef std::int32_t I8 __attribute__((vector_size(32), aligned(4)));
typedef std::int64_t L8 __attribute__((vector_size(64), aligned(8)));

struct Ops {
  static constexpr int most_rows = 1;
  struct F { F8 v; };
  struct D { D8 v; };
  struct M { L8 on; };

  static F load_f(const float* p) {
    F r;
    std::memcpy(&r.v, p, sizeof r.v);
    return r;
  }
  static D load_d(const double* p) {
    D r;
    std::memcpy(&r.v, p, sizeof r.v);
    return r;
  }
  static void store_f(float* p, const F& a) { std::memcpy(p, &a.v, sizeof a.v); }
  static void store_d(double* p, const D& a) { std::memcpy(p, &a.v, sizeof a.v); }
  static D widen(const F& a) { return {__builtin_convertvector(a.v, D8)}; }
  static F narrow(const D& a) {
    F r{__builtin_convertvector(a.v, F8)};
    asm volatile("" : "+m"(r));
    return r;
  }
  static D rounded(const D& a) { return widen(narrow(a)); }
  static D load_wide(const float* p) { return widen(load_f(p)); }
  static D add(const D& a, const D& b) { return {a.v + b.v}; }
  static D sub(const D& a, const D& b) { return {a.v - b.v}; }
  static D mul(const D& a, const D& b) { return {a.v * b.v}; }
  static D div(const D& a, const D& b) { return {a.v / b.v}; }
  static M mask(unsigned bits) {
    const L8 lane_bits = {1, 2, 4, 8, 16, 32, 64, 128};
    return {((L8{} + static_cast<std::int64_t>(bits)) & lane_bits) != 0};
  }
  static D select(const M& m, const D& a, const D& b) { return {m.on ? a.v : b.v}; }
  static D zero_d() { return {D8{}}; }
  static D broadcast(double x) { return {D8{} + x}; }
  static F is_negative_zero(const F& f) {
    return {(F8)((I8)f.v == static_cast<std::int32_t>(0x80000000u))};
  }
  static F or_f(const F& a, const F& b) { return {(F8)((I8)a.v | (I8)b.v)}; }
  static bool any_f(const F& a) {
    bool any = false;
    for (int j = 0; j < lanes; ++j) any = any || ((I8)a.v)[j] != 0;
    return any;
  }
  static F zero_f() { return {F8{}}; }
  static F lane_up(const F& v, const F& u) {
    return {__builtin_shufflevector(v.v, u.v, 15, 0, 1, 2, 3, 4, 5, 6)};
  }
  static F lane_down(const F& v, const F& u) {
    return {__builtin_shufflevector(v.v, u.v, 1, 2, 3, 4, 5, 6, 7, 8)};
  }
  static D lane_up_d(const D& v, const D& u) {
    return {__builtin_shufflevector(v.v, u.v, 15, 0, 1, 2, 3, 4, 5, 6)};
  }
  static D lane_down_d(const D& v, const D& u) {
    return {__builtin_shufflevector(v.v, u.v, 1, 2, 3, 4, 5, 6, 7, 8)};
  }
  static F sub_f(const F& a, const F& b) { return {a.v - b.v}; }
  static F abs_f(const F& a) { return {(F8)((I8)a.v & 0x7fffffff)}; }
  static F max_f(const F& a, const F& b) { return {a.v > b.v ? a.v : b.v}; }
  static F mask_f(unsigned bits) {
    const I8 lane_bits = {1, 2, 4, 8, 16, 32, 64, 128};
    return {(F8)(((I8{} + static_cast<std::int32_t>(bits)) & lane_bits) != 0)};
  }
  static F select_f(const F& m, const F& a, const F& b) { return {(I8)m.v != 0 ? a.v : b.v}; }
  static F keep_f(const F& a, const F& m) { return {(F8)((I8)a.v & (I8)m.v)}; }
  static F is_nan_f(const F& a) { return {(F8)(a.v != a.v)}; }
  static F is_inf_f(const F& a) {
    return {(F8)(abs_f(a).v == std::numeric_limits<float>::infinity())};
  }
  static void store_change(float* out, const F& a) { std::memcpy(out, &a.v, sizeof a.v); }
};

#include "lsor_fast_rows.h"

}  // namespace portable_isa

const KernelTable& portable_kernels() {
  static const KernelTable table = portable_isa::kernel_body::make_table();
  return table;
}

}  // namespace varek::flow::lsor_fast_detail
