#pragma once

#include <cmath>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

/** The largest magnitude among n samples, starting from peak. A NaN never
    raises it (it compares false), exactly as the plain loop at the end does;
    with SSE four samples go at a time, which keeps the audio thread's
    per-block work close to that of a plain copy. */
inline float peakMagnitude (const float* samples, int n, float peak) noexcept
{
    int i = 0;

   #if defined(__SSE2__)
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto peaks = _mm_set1_ps (peak);

    for (; i + 4 <= n; i += 4)
    {
        // maxps answers its second operand when either is NaN: the peak stays.
        const auto magnitudes = _mm_and_ps (_mm_loadu_ps (samples + i), absMask);
        peaks = _mm_max_ps (magnitudes, peaks);
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, peaks);

    for (const auto lane : lanes)
        if (lane > peak)
            peak = lane;
   #endif

    for (; i < n; ++i)
    {
        const auto magnitude = std::abs (samples[i]);

        if (magnitude > peak)
            peak = magnitude;
    }

    return peak;
}
