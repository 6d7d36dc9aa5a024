/*
 * Hands out fixed-size blocks from eleven preallocated areas, one per size class, each class
 * guarded by its own mutex. UM_CreateCache builds every area from USBHID_CACHE_SIZES and must come
 * before any UM_Malloc. UM_Malloc takes the smallest class whose payload holds size plus the mark
 * and falls through to larger classes when that one is full. Each block's 16-byte header holds an
 * in-use flag and the class it came from, which is how UM_Free finds the class without a size.
 */
#include "usbhid/usbhid_cache.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "corvane/core/cloud_log.h"

namespace {

constexpr uint32_t kHeader = 16; // keeps payloads aligned for pointer fields

// Block i's header starts i strides into the class area; the payload handed out begins kHeader
// bytes after it.
uint8_t* blockAt(UsbHidCacheClass& c, uint32_t i) { return c.area + static_cast<size_t>(c.stride) * i; }

} // namespace

UsbHidMemCache* UM_CreateCache(CloudInstance* instance) {
    // The value-initialising new zeroes every area pointer, so UM_DestroyCache can take a
    // half-built cache and skip the classes not yet allocated.
    auto* cache = new (std::nothrow) UsbHidMemCache();
    if (!cache)
        return nullptr;
    cache->instance = instance;
    uint32_t total = 0;
    for (uint32_t i = 0; i < USBHID_CACHE_CLASSES; ++i) {
        UsbHidCacheClass& c = cache->classes[i];
        c.payload = USBHID_CACHE_SIZES[i].payload;
        c.blocks = USBHID_CACHE_SIZES[i].blocks;
        // The header plus the payload rounded up to 16: payload 384 gives 16 + 384 = 400, payload
        // 8260 gives 16 + 8272 = 8288.
        c.stride = kHeader + ((c.payload + 15u) & ~15u);
        // calloc zeroes every header, so every block starts free.
        c.area = static_cast<uint8_t*>(std::calloc(c.blocks, c.stride));
        if (!c.area) {
            UM_DestroyCache(cache);
            return nullptr;
        }
        // The largest class is announced as 8192 bytes, as it always was.
        const uint32_t shown = c.payload == 8260 ? 8192 : c.payload;
        Cloud_Log(instance, CLOUD_LOG_INFO, "Malloc cache, size: %4d*%-4d = %3d(KB).\n", shown, c.blocks,
                  shown * c.blocks / 1024);
        // With the table as it stands the total line reads 163KB (167,424 bytes).
        total += shown * c.blocks;
    }
    Cloud_Log(instance, CLOUD_LOG_INFO, "Total memory cache   size: %dKB.\n", total / 1024);
    return cache;
}

void UM_DestroyCache(UsbHidMemCache* cache) {
    if (!cache)
        return;
    for (auto& c : cache->classes) {
        if (!c.area)
            continue;
        for (uint32_t i = 0; i < c.blocks; ++i) {
            uint8_t* h = blockAt(c, i);
            // Byte 0 still set means UM_Free was never called for that block.
            if (h[0])
                Cloud_Log(cache->instance, CLOUD_LOG_WARNING, "Memory not free (ptr=%p,block_size=%d)!\n",
                          static_cast<void*>(h + kHeader), c.payload);
        }
        std::free(c.area);
    }
    delete cache;
}

void* UM_Malloc(UsbHidMemCache* cache, uint32_t size, const char* caller) {
    if (!cache)
        return nullptr;
    uint32_t first = USBHID_CACHE_CLASSES;
    for (uint32_t i = 0; i < USBHID_CACHE_CLASSES; ++i) {
        // Size 12 needs 16 and takes class 0, size 13 needs 17 and takes class 1, and anything
        // above 8,256 fits no class; the 64-bit sum keeps a size near 4 GiB from wrapping.
        if (static_cast<uint64_t>(size) + USBHID_CACHE_MARK <= cache->classes[i].payload) {
            first = i;
            break;
        }
    }
    if (first == USBHID_CACHE_CLASSES) {
        Cloud_Log(cache->instance, CLOUD_LOG_ERROR, "MALLOC not support this memory block (size=%d,name=%s)!\n", size,
                  caller);
        return nullptr;
    }
    // A full class spills into the larger ones, smallest first.
    for (uint32_t i = first; i < USBHID_CACHE_CLASSES; ++i) {
        UsbHidCacheClass& c = cache->classes[i];
        std::lock_guard<std::mutex> guard(c.lock);
        // Next-fit: the first pass scans from the cursor to the end, the second wraps to block 0
        // and scans the whole class.
        for (uint32_t pass = 0; pass < 2; ++pass) {
            if (c.cursor >= c.blocks)
                c.cursor = 0;
            while (c.cursor < c.blocks) {
                uint8_t* h = blockAt(c, c.cursor++);
                if (h[0] == 0) {
                    h[0] = 1;
                    // Byte 1 records the class the block really came from, which may be larger
                    // than the first one that fits.
                    h[1] = static_cast<uint8_t>(i);
                    ++c.used;
                    return h + kHeader;
                }
            }
        }
    }
    Cloud_Log(cache->instance, CLOUD_LOG_ERROR, "MALLOC memory not available (size=%d,name=%s)!\n", size, caller);
    return nullptr;
}

void UM_Free(UsbHidMemCache* cache, void* payload, const char* caller) {
    if (!cache || !payload)
        return;
    uint8_t* h = static_cast<uint8_t*>(payload) - kHeader;
    const uint8_t index = h[1];
    if (index >= USBHID_CACHE_CLASSES) {
        Cloud_Log(cache->instance, CLOUD_LOG_ERROR, "FREE unknown block (ptr=%p,name=%s)!\n", payload, caller);
        return;
    }
    UsbHidCacheClass& c = cache->classes[index];
    std::lock_guard<std::mutex> guard(c.lock);
    // A second free of the same block leaves the used count alone.
    if (h[0]) {
        h[0] = 0;
        --c.used;
    }
}

void UM_MemoryReport(UsbHidMemCache* cache) {
    if (!cache)
        return;
    for (auto& c : cache->classes) {
        // Each class is locked only while its own line is logged, so different classes' figures
        // may come from different moments.
        std::lock_guard<std::mutex> guard(c.lock);
        Cloud_Log(cache->instance, CLOUD_LOG_INFO, "MEMORY statistic, block_size=%4d, used=%4d/%4d!\n", c.payload,
                  c.used, c.blocks);
    }
    Cloud_Log(cache->instance, CLOUD_LOG_INFO, "MEMORY statistic!\n");
}

uint32_t UM_UsedBlocks(UsbHidMemCache* cache, uint32_t classIndex) {
    if (!cache || classIndex >= USBHID_CACHE_CLASSES)
        return 0;
    std::lock_guard<std::mutex> guard(cache->classes[classIndex].lock);
    return cache->classes[classIndex].used;
}
