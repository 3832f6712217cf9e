/*
 * Combines CPUID leaves 1 and 7 into one yes or no; leaf 7 is queried only if the processor
 * reports it.
 */
#include "vesk_digest/digest_internal.h"

#include <cpuid.h>

int veskdgi_cpu_has_sha256(void)
{
    unsigned int eax, ebx, ecx, edx;
    if (__get_cpuid_max(0, NULL) < 7)
        return 0;
    __cpuid(1, eax, ebx, ecx, edx);
    const unsigned int ssse3 = 1u << 9, sse41 = 1u << 19;
    if ((ecx & ssse3) == 0 || (ecx & sse41) == 0)
        return 0;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 29)) != 0;
}
