#pragma once
// The vector units the block encoders use: SSE2, which every x86-64 processor has, and
// AVX2 where ZZ_BC_AVX2 is set, for code that is chosen at run time (wide_vectors()).
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define ZZ_BC_AVX2 1
#endif
