// The CPUID leaf-2 descriptors that name a cache, with the size each names,
// grouped by size from the largest down: the table the cache lookups of the
// processor queries and of the long-block kernels must know, written out here
// independently of the library's own table.
#pragma once

#include <cstdint>

namespace vqtest {

struct NamedCache {
    uint8_t descriptor;
    int32_t size;
};

constexpr int32_t kKiB = 1024, kMiB = 1024 * 1024;

inline constexpr NamedCache kNamedCaches[] = {
    {0xEC, 24 * kMiB},
    {0xEB, 18 * kMiB},
    {0x4D, 16 * kMiB},
    {0xEA, 12 * kMiB}, {0x4C, 12 * kMiB},
    {0xE4, 8 * kMiB}, {0xDE, 8 * kMiB}, {0x4B, 8 * kMiB}, {0x47, 8 * kMiB},
    {0x4E, 6 * kMiB}, {0x4A, 6 * kMiB},
    {0xE3, 4 * kMiB}, {0xDD, 4 * kMiB}, {0xD8, 4 * kMiB}, {0x49, 4 * kMiB}, {0x29, 4 * kMiB}, {0x46, 4 * kMiB},
    {0x48, 3 * kMiB},
    {0xE2, 2 * kMiB}, {0xDC, 2 * kMiB}, {0xD7, 2 * kMiB}, {0xD2, 2 * kMiB}, {0x25, 2 * kMiB}, {0x7D, 2 * kMiB},
    {0x85, 2 * kMiB}, {0x45, 2 * kMiB},
    {0xD6, 1 * kMiB}, {0xD1, 1 * kMiB}, {0x23, 1 * kMiB}, {0x87, 1 * kMiB}, {0x7C, 1 * kMiB}, {0x78, 1 * kMiB},
    {0x84, 1 * kMiB}, {0x44, 1 * kMiB},
    {0xD0, 512 * kKiB}, {0x22, 512 * kKiB}, {0x7B, 512 * kKiB}, {0x80, 512 * kKiB}, {0x86, 512 * kKiB},
    {0x3E, 512 * kKiB}, {0x7F, 512 * kKiB}, {0x83, 512 * kKiB}, {0x43, 512 * kKiB},
    {0x3D, 384 * kKiB},
    {0x21, 256 * kKiB}, {0x7A, 256 * kKiB}, {0x82, 256 * kKiB}, {0x3C, 256 * kKiB}, {0x3F, 256 * kKiB},
    {0x42, 256 * kKiB},
    {0x3A, 192 * kKiB},
    {0x79, 128 * kKiB}, {0x39, 128 * kKiB}, {0x3B, 128 * kKiB}, {0x41, 128 * kKiB},
};

} // namespace vqtest
