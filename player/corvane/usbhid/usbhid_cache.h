// The link's private memory: eleven fixed block classes. Every message, descriptor,
// list node and device entry of the link comes from here, so input costs no heap call.
#pragma once

#include <cstdint>
#include <mutex>

struct CloudInstance;

constexpr uint32_t USBHID_CACHE_CLASSES = 11;
// Every block carries a 4-byte mark before its payload: a request fits a class when
// size + 4 is at most the class's payload size.
constexpr uint32_t USBHID_CACHE_MARK = 4;

struct UsbHidCacheClass {
    uint32_t payload;
    uint32_t blocks;
    uint8_t* area; // blocks x stride bytes
    uint32_t stride;
    uint32_t cursor; // next-fit
    uint32_t used;
    std::mutex lock;
};

struct UsbHidMemCache {
    CloudInstance* instance;
    UsbHidCacheClass classes[USBHID_CACHE_CLASSES];
};

// The class table: payload bytes x blocks. The largest class holds 8,256 bytes plus the
// mark, so that the 8,256-byte device-connect and input buffers fit it.
struct UsbHidCacheSize {
    uint32_t payload;
    uint32_t blocks;
};
constexpr UsbHidCacheSize USBHID_CACHE_SIZES[USBHID_CACHE_CLASSES] = {
    {16, 32},  {32, 32},  {64, 32},  {128, 32}, {256, 32}, {384, 32},
    {512, 32}, {1024, 8}, {2048, 8}, {4096, 8}, {8260, 8},
};

// Logs each class and the total; NULL when an area cannot be allocated.
UsbHidMemCache* UM_CreateCache(CloudInstance* instance);
// Logs every block still in use, then frees the areas and the cache.
void UM_DestroyCache(UsbHidMemCache* cache);
void* UM_Malloc(UsbHidMemCache* cache, uint32_t size, const char* caller);
void UM_Free(UsbHidMemCache* cache, void* payload, const char* caller);
// "MEMORY statistic" lines, one per class.
void UM_MemoryReport(UsbHidMemCache* cache);
// Blocks in use in one class; for diagnostics and tests.
uint32_t UM_UsedBlocks(UsbHidMemCache* cache, uint32_t classIndex);
