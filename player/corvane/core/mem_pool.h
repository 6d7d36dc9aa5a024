// Fixed-block memory pool with size classes. The record is small and passed by
// value: copies taken after MemPool_Build allocate from the same blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vesp.h"

struct MemPoolClass {
    uint32_t blockSize; // payload size + 4: a request of n bytes fits when n + 4 <= blockSize
    uint32_t blockCount;
    uint8_t* blocks;      // blockCount blocks of MEMPOOL_BLOCK_HEADER + payload, rounded up
    uint32_t cursor;      // next-fit: index of the next block to try
    VespHandle semaphore; // guards cursor and the blocks' header bytes
};

struct MemPool {
    MemPoolClass* classes;
    uint32_t largestPayload; // payload size of the class added last
    uint32_t classCount;
    uint32_t capacity;
    uint32_t built;
};

// Each block starts with a header: byte 0 in use, byte 1 class index. It takes a
// whole alignment unit so that payloads can hold pointer-sized fields.
constexpr size_t MEMPOOL_BLOCK_HEADER = alignof(std::max_align_t);

// The instance's pool: payload size and block count per class, smallest first.
struct MemPoolClassSize {
    uint32_t payload;
    uint32_t blocks;
};
constexpr MemPoolClassSize CLOUD_POOL_CLASSES[] = {
    {32, 128}, {64, 64}, {1024, 16}, {2048, 16}, {5120, 30}, {0x4200, 50}, {0x8600, 4},
};
constexpr uint16_t CLOUD_POOL_CAPACITY = 8;

MemPool MemPool_Create(uint16_t capacity);
// 1 added, 0 refused (table full, no table, pool already built, or size out of range).
int MemPool_AddClass(MemPool* pool, uint32_t payloadSize, uint32_t blockCount);
// 1 built, 0 when a block area or semaphore could not be made.
int MemPool_Build(MemPool* pool);
void* MemPool_Malloc(MemPool pool, uint32_t size, const char* tag);
void MemPool_Free(MemPool pool, void* payload, const char* tag);
void MemPool_Destroy(MemPool* pool);
void MemPool_Delete(MemPool pool);

// Index of the class that serves a request of size bytes, or -1 when none does.
int MemPool_ClassFor(const MemPool& pool, uint32_t size);
