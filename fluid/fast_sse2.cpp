// The kernels on SSE2, two doubles a vector: the baseline of 64-bit x86 and
// of the 32-bit build (which compiles with -msse2 -mfpmath=sse).
#include "fluid/fast_impl.h"

#if ONDARA_FAST_SSE2

#include <emmintrin.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>

#include "fluid/effectors.h"
#include "fluid/solver.h"

namespace fast_sse2 {

#define FK
#if defined(__i386__)
// The host may call with a stack aligned to 4 bytes only; vectors spilled
// to it need 16.
#define FK_ENTRY __attribute__((force_align_arg_pointer))
#else
#define FK_ENTRY
#endif

using Vd = __m128d;
constexpr int W = 2;

inline Vd vset1(double a) { return _mm_set1_pd(a); }
inline Vd vzero() { return _mm_setzero_pd(); }
inline Vd vload(const double *p) { return _mm_loadu_pd(p); }
inline void vstore(double *p, Vd a) { _mm_storeu_pd(p, a); }
inline Vd vadd(Vd a, Vd b) { return _mm_add_pd(a, b); }
inline Vd vsub(Vd a, Vd b) { return _mm_sub_pd(a, b); }
inline Vd vmul(Vd a, Vd b) { return _mm_mul_pd(a, b); }
inline Vd vdiv(Vd a, Vd b) { return _mm_div_pd(a, b); }
inline Vd vsqrt(Vd a) { return _mm_sqrt_pd(a); }
inline Vd vneg(Vd a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
inline Vd vcmple(Vd a, Vd b) { return _mm_cmple_pd(a, b); }
inline Vd vcmplt(Vd a, Vd b) { return _mm_cmplt_pd(a, b); }
inline Vd vor(Vd a, Vd b) { return _mm_or_pd(a, b); }
inline Vd vandnot(Vd a, Vd b) { return _mm_andnot_pd(a, b); }                                   // ~a & b
inline Vd vblend(Vd a, Vd b, Vd m) { return _mm_or_pd(_mm_and_pd(m, b), _mm_andnot_pd(m, a)); } // m ? b : a
inline int vmask(Vd m) { return _mm_movemask_pd(m); }
inline Vd viota(double u) { return _mm_set_pd(u + 1.0, u); }
// [prev[1], cur[0]], the vector one node to the left; carry holds cur
// turned round for the next call, +0.0 at first.
inline Vd vshift(Vd &carry, Vd cur) {
    const Vd turned = _mm_shuffle_pd(cur, cur, 1);
    const Vd out = _mm_move_sd(turned, carry);
    carry = turned;
    return out;
}

// flow + prev of W nodes' four links, one vector per link.
inline void linkSums(const double *f, const double *p, Vd out[4]) {
    const Vd a0 = _mm_add_pd(_mm_loadu_pd(f), _mm_loadu_pd(p));
    const Vd b0 = _mm_add_pd(_mm_loadu_pd(f + 2), _mm_loadu_pd(p + 2));
    const Vd a1 = _mm_add_pd(_mm_loadu_pd(f + 4), _mm_loadu_pd(p + 4));
    const Vd b1 = _mm_add_pd(_mm_loadu_pd(f + 6), _mm_loadu_pd(p + 6));
    out[0] = _mm_unpacklo_pd(a0, a1);
    out[1] = _mm_unpackhi_pd(a0, a1);
    out[2] = _mm_unpacklo_pd(b0, b1);
    out[3] = _mm_unpackhi_pd(b0, b1);
}
// Links 2 and 3 only; link 0 only.
inline void linkSumsHigh(const double *f, const double *p, Vd &s2, Vd &s3) {
    const Vd b0 = _mm_add_pd(_mm_loadu_pd(f + 2), _mm_loadu_pd(p + 2));
    const Vd b1 = _mm_add_pd(_mm_loadu_pd(f + 6), _mm_loadu_pd(p + 6));
    s2 = _mm_unpacklo_pd(b0, b1);
    s3 = _mm_unpackhi_pd(b0, b1);
}
inline void linkSumsLow(const double *f, const double *p, Vd &s0) {
    const Vd a0 = _mm_add_pd(_mm_loadu_pd(f), _mm_loadu_pd(p));
    const Vd a1 = _mm_add_pd(_mm_loadu_pd(f + 4), _mm_loadu_pd(p + 4));
    s0 = _mm_unpacklo_pd(a0, a1);
}
// W nodes' links from node-major to one vector per link, and back.
inline void loadLinks(const double *p, Vd out[4]) {
    const Vd x0 = _mm_loadu_pd(p), x1 = _mm_loadu_pd(p + 2), x2 = _mm_loadu_pd(p + 4), x3 = _mm_loadu_pd(p + 6);
    out[0] = _mm_unpacklo_pd(x0, x2);
    out[1] = _mm_unpackhi_pd(x0, x2);
    out[2] = _mm_unpacklo_pd(x1, x3);
    out[3] = _mm_unpackhi_pd(x1, x3);
}
inline void storeLinks(double *p, const Vd in[4]) {
    _mm_storeu_pd(p, _mm_unpacklo_pd(in[0], in[1]));
    _mm_storeu_pd(p + 2, _mm_unpacklo_pd(in[2], in[3]));
    _mm_storeu_pd(p + 4, _mm_unpackhi_pd(in[0], in[1]));
    _mm_storeu_pd(p + 6, _mm_unpackhi_pd(in[2], in[3]));
}

#include "fluid/fast_body.h"

#undef FK
#undef FK_ENTRY

} // namespace fast_sse2

#endif
