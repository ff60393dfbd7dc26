#pragma once
// The few functions of the C library the voice chain needs, written out: the plug-in
// is built without a runtime, and the Linux build of the chain uses the same code so
// that what the tests measure is what the audio engine runs.
#include <stdint.h>

namespace zz::voicefx::dspmath {

inline constexpr double kPi = 3.14159265358979323846;

inline bool is_finite(float x) { return (__builtin_bit_cast(uint32_t, x) & 0x7F800000u) != 0x7F800000u; }
inline bool is_finite(double x) {
    return (__builtin_bit_cast(uint64_t, x) & 0x7FF0000000000000ull) != 0x7FF0000000000000ull;
}

inline float abs_f(float x) { return __builtin_bit_cast(float, __builtin_bit_cast(uint32_t, x) & 0x7FFFFFFFu); }

// floor for |x| < 2^31; other values (and NaN) come back unchanged.
inline float floor_f(float x) {
    if (!(x > -2147483648.0f && x < 2147483648.0f)) return x;
    const auto i = static_cast<int32_t>(x);
    const float t = static_cast<float>(i);
    return t > x ? t - 1.0f : t;
}
inline double floor_d(double x) {
    if (!(x > -9.0e18 && x < 9.0e18)) return x;
    const auto i = static_cast<int64_t>(x);
    const double t = static_cast<double>(i);
    return t > x ? t - 1.0 : t;
}

// sin for any finite x: reduced to [-pi, pi], folded to [-pi/2, pi/2], then the
// Taylor series to x^15 in double (error below 1e-12 there).
inline double sin_d(double x) {
    if (!is_finite(x)) return x - x; // NaN
    constexpr double kTwoPi = 2.0 * kPi;
    x -= kTwoPi * floor_d(x / kTwoPi + 0.5);
    if (x > kPi / 2) x = kPi - x;
    else if (x < -kPi / 2) x = -kPi - x;
    const double x2 = x * x;
    double p = -1.0 / 1307674368000.0;
    p = p * x2 + 1.0 / 6227020800.0;
    p = p * x2 - 1.0 / 39916800.0;
    p = p * x2 + 1.0 / 362880.0;
    p = p * x2 - 1.0 / 5040.0;
    p = p * x2 + 1.0 / 120.0;
    p = p * x2 - 1.0 / 6.0;
    return x + x * x2 * p;
}
inline float sin_f(float x) { return static_cast<float>(sin_d(x)); }

// 2^x in double: integer part into the exponent, the rest by its series on [-0.5, 0.5].
inline double exp2_d(double x) {
    if (x != x) return x;
    if (x > 1023.0) return __builtin_bit_cast(double, 0x7FF0000000000000ull);
    if (x < -1022.0) return 0.0;
    const double n = floor_d(x + 0.5);
    const double f = (x - n) * 0.69314718055994530942; // ln 2
    double p = 1.0 / 479001600.0;                          // 1/12!
    p = p * f + 1.0 / 39916800.0;
    p = p * f + 1.0 / 3628800.0;
    p = p * f + 1.0 / 362880.0;
    p = p * f + 1.0 / 40320.0;
    p = p * f + 1.0 / 5040.0;
    p = p * f + 1.0 / 720.0;
    p = p * f + 1.0 / 120.0;
    p = p * f + 1.0 / 24.0;
    p = p * f + 1.0 / 6.0;
    p = p * f + 0.5;
    p = p * f + 1.0;
    p = p * f + 1.0;
    const auto bits = static_cast<uint64_t>(static_cast<int64_t>(n) + 1023) << 52;
    return p * __builtin_bit_cast(double, bits);
}

inline double exp_d(double x) { return exp2_d(x * 1.44269504088896340736); }

inline double tanh_d(double x) {
    if (x != x) return x;
    const double a = x < 0 ? -x : x;
    double t;
    if (a > 20.0) {
        t = 1.0;
    } else if (a < 0.03) {
        const double a2 = a * a;
        t = a * (1.0 - a2 * (1.0 / 3.0 - a2 * (2.0 / 15.0 - a2 * 17.0 / 315.0)));
    } else {
        const double e = exp_d(2.0 * a);
        t = (e - 1.0) / (e + 1.0);
    }
    return x < 0 ? -t : t;
}
inline float tanh_f(float x) { return static_cast<float>(tanh_d(x)); }

} // namespace zz::voicefx::dspmath
