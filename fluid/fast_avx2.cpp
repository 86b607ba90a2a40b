// The kernels on AVX2, four doubles a vector, for x86 processors that have
// it (in the 32-bit build as well). Compiled for the baseline like everything else: only these
// functions carry the target attribute, and they run only when the
// processor says it has AVX2. The attribute names avx2 alone, never fma,
// so that nothing can be contracted into a fused multiply-add.
#include "fluid/fast_impl.h"

#if ONDARA_FAST_AVX2

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>

#include "fluid/effectors.h"
#include "fluid/solver.h"

namespace fast_avx2 {

#define FK __attribute__((target("avx2")))
#if defined(__i386__)
// The host may call with a stack aligned to 4 bytes only.
#define FK_ENTRY __attribute__((force_align_arg_pointer))
#else
#define FK_ENTRY
#endif

using Vd = __m256d;
constexpr int W = 4;

FK inline Vd vset1(double a) { return _mm256_set1_pd(a); }
FK inline Vd vzero() { return _mm256_setzero_pd(); }
FK inline Vd vload(const double *p) { return _mm256_loadu_pd(p); }
FK inline void vstore(double *p, Vd a) { _mm256_storeu_pd(p, a); }
FK inline Vd vadd(Vd a, Vd b) { return _mm256_add_pd(a, b); }
FK inline Vd vsub(Vd a, Vd b) { return _mm256_sub_pd(a, b); }
FK inline Vd vmul(Vd a, Vd b) { return _mm256_mul_pd(a, b); }
FK inline Vd vdiv(Vd a, Vd b) { return _mm256_div_pd(a, b); }
FK inline Vd vsqrt(Vd a) { return _mm256_sqrt_pd(a); }
FK inline Vd vneg(Vd a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
FK inline Vd vcmple(Vd a, Vd b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
FK inline Vd vcmplt(Vd a, Vd b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
FK inline Vd vor(Vd a, Vd b) { return _mm256_or_pd(a, b); }
FK inline Vd vandnot(Vd a, Vd b) { return _mm256_andnot_pd(a, b); }         // ~a & b
FK inline Vd vblend(Vd a, Vd b, Vd m) { return _mm256_blendv_pd(a, b, m); } // m ? b : a
FK inline int vmask(Vd m) { return _mm256_movemask_pd(m); }
FK inline Vd viota(double u) { return _mm256_add_pd(_mm256_set1_pd(u), _mm256_set_pd(3.0, 2.0, 1.0, 0.0)); }
// [prev[3], cur[0], cur[1], cur[2]], the vector one node to the left;
// carry holds cur turned round for the next call, +0.0 at first.
FK inline Vd vshift(Vd &carry, Vd cur) {
    const Vd turned = _mm256_permute4x64_pd(cur, 0x93); // cur3 cur0 cur1 cur2
    const Vd out = _mm256_blend_pd(turned, carry, 0x1);
    carry = turned;
    return out;
}

// Four nodes' four links (node-major) as four vectors, one per link across
// the nodes; the transpose is its own inverse.
FK inline void transpose(Vd r0, Vd r1, Vd r2, Vd r3, Vd out[4]) {
    const Vd t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const Vd t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}
// flow + prev of four nodes' four links, one vector per link.
FK inline void linkSums(const double *f, const double *p, Vd out[4]) {
    transpose(_mm256_add_pd(_mm256_loadu_pd(f), _mm256_loadu_pd(p)),
              _mm256_add_pd(_mm256_loadu_pd(f + 4), _mm256_loadu_pd(p + 4)),
              _mm256_add_pd(_mm256_loadu_pd(f + 8), _mm256_loadu_pd(p + 8)),
              _mm256_add_pd(_mm256_loadu_pd(f + 12), _mm256_loadu_pd(p + 12)), out);
}
// Links 2 and 3 only; link 0 only.
FK inline void linkSumsHigh(const double *f, const double *p, Vd &s2, Vd &s3) {
    const Vd r0 = _mm256_add_pd(_mm256_loadu_pd(f), _mm256_loadu_pd(p));
    const Vd r1 = _mm256_add_pd(_mm256_loadu_pd(f + 4), _mm256_loadu_pd(p + 4));
    const Vd r2 = _mm256_add_pd(_mm256_loadu_pd(f + 8), _mm256_loadu_pd(p + 8));
    const Vd r3 = _mm256_add_pd(_mm256_loadu_pd(f + 12), _mm256_loadu_pd(p + 12));
    const Vd a = _mm256_permute2f128_pd(r0, r2, 0x31), b = _mm256_permute2f128_pd(r1, r3, 0x31);
    s2 = _mm256_unpacklo_pd(a, b);
    s3 = _mm256_unpackhi_pd(a, b);
}
FK inline void linkSumsLow(const double *f, const double *p, Vd &s0) {
    const Vd r0 = _mm256_add_pd(_mm256_loadu_pd(f), _mm256_loadu_pd(p));
    const Vd r1 = _mm256_add_pd(_mm256_loadu_pd(f + 4), _mm256_loadu_pd(p + 4));
    const Vd r2 = _mm256_add_pd(_mm256_loadu_pd(f + 8), _mm256_loadu_pd(p + 8));
    const Vd r3 = _mm256_add_pd(_mm256_loadu_pd(f + 12), _mm256_loadu_pd(p + 12));
    s0 = _mm256_unpacklo_pd(_mm256_permute2f128_pd(r0, r2, 0x20), _mm256_permute2f128_pd(r1, r3, 0x20));
}
// Four nodes' links from node-major to one vector per link, and back.
#if defined(__i386__)
// By halves: a pair of links of two nodes two apart fills a vector with a
// load and an insert, and one in-lane unpack per link finishes it; no
// cross-lane shuffle, and at most two links' vectors in flight.
FK inline Vd pairLinks(const double *a, const double *b) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(a)), _mm_loadu_pd(b), 1);
}
FK inline void loadLinks(const double *p, Vd out[4]) {
    const Vd a01 = pairLinks(p, p + 8), b01 = pairLinks(p + 4, p + 12);
    out[0] = _mm256_unpacklo_pd(a01, b01);
    out[1] = _mm256_unpackhi_pd(a01, b01);
    const Vd a23 = pairLinks(p + 2, p + 10), b23 = pairLinks(p + 6, p + 14);
    out[2] = _mm256_unpacklo_pd(a23, b23);
    out[3] = _mm256_unpackhi_pd(a23, b23);
}
// By halves too, each pair of links stored as soon as it is made: through
// whole-vector shuffles the 32-bit build ran out of registers.
FK inline void storePair(double *p, Vd lo, Vd hi) {
    const Vd t0 = _mm256_unpacklo_pd(lo, hi), t1 = _mm256_unpackhi_pd(lo, hi);
    _mm_storeu_pd(p, _mm256_castpd256_pd128(t0));
    _mm_storeu_pd(p + 4, _mm256_castpd256_pd128(t1));
    _mm_storeu_pd(p + 8, _mm256_extractf128_pd(t0, 1));
    _mm_storeu_pd(p + 12, _mm256_extractf128_pd(t1, 1));
}
FK inline void storeLinks(double *p, const Vd in[4]) {
    storePair(p, in[0], in[1]);
    storePair(p + 2, in[2], in[3]);
}
#else
// With sixteen registers the whole-vector transposes are as fast or faster.
FK inline void loadLinks(const double *p, Vd out[4]) {
    transpose(_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4), _mm256_loadu_pd(p + 8), _mm256_loadu_pd(p + 12), out);
}
FK inline void storeLinks(double *p, const Vd in[4]) {
    const Vd t0 = _mm256_unpacklo_pd(in[0], in[1]), t1 = _mm256_unpackhi_pd(in[0], in[1]);
    const Vd t2 = _mm256_unpacklo_pd(in[2], in[3]), t3 = _mm256_unpackhi_pd(in[2], in[3]);
    _mm256_storeu_pd(p, _mm256_permute2f128_pd(t0, t2, 0x20));
    _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(t1, t3, 0x20));
    _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(t0, t2, 0x31));
    _mm256_storeu_pd(p + 12, _mm256_permute2f128_pd(t1, t3, 0x31));
}
#endif

#include "fluid/fast_body.h"

#undef FK
#undef FK_ENTRY

} // namespace fast_avx2

#endif
