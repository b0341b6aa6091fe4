// The plug-ins' hot loops are compiled once more for the wider vector units of the build
// host's family and picked when the library loads; every copy does the same integer
// arithmetic, so the output does not depend on the copy that runs.
#pragma once

#if !defined(VEXA_VECTOR_CLONES) && defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VEXA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#elif !defined(VEXA_VECTOR_CLONES)
#define VEXA_VECTOR_CLONES
#endif

// Whether eight 64-bit lanes multiply in hardware here (AVX-512). Elsewhere the compiler
// emulates the lanes' 64-bit multiplies, and a plain loop over the lanes in use is faster.
inline bool vexa_wide_lanes_are_fast()
{
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool fast = __builtin_cpu_supports("avx512dq");
    return fast;
#else
    return true;
#endif
}
