/*
 * Fixed-size blocks are handed out from per-class arrays. Create allocates the class table,
 * AddClass records each class and Build allocates each class's zeroed block area and semaphore;
 * only then do Malloc and Free work. A MemPool is copied by value, but every copy points at the
 * same table, so cursors and header bytes are shared. A pool with no classes passes Malloc and
 * Free straight to the Vesp heap.
 */
#include "corvane/core/mem_pool.h"

#include <cstring>

namespace {

// Distance between two blocks of a class: header plus payload, kept aligned.
size_t blockStride(const MemPoolClass& cls) {
    // blockSize minus 4 is the payload. Adding the header and rounding up to a multiple of the
    // header size keeps each payload aligned: with a 16-byte header, a 40-byte payload gives 56,
    // which rounds to 64.
    size_t raw = MEMPOOL_BLOCK_HEADER + (static_cast<size_t>(cls.blockSize) - 4);
    return (raw + MEMPOOL_BLOCK_HEADER - 1) / MEMPOOL_BLOCK_HEADER * MEMPOOL_BLOCK_HEADER;
}

uint8_t* blockAt(const MemPoolClass& cls, uint32_t index) { return cls.blocks + blockStride(cls) * index; }

} // namespace

// A zero capacity or a failed table allocation leaves capacity 0, so AddClass refuses every class
// and the pool stays a plain heap.
MemPool MemPool_Create(uint16_t capacity) {
    MemPool pool{};
    if (capacity == 0)
        return pool;
    size_t bytes = sizeof(MemPoolClass) * capacity;
    pool.classes = static_cast<MemPoolClass*>(Vesp_Malloc(bytes));
    if (pool.classes) {
        std::memset(pool.classes, 0, bytes);
        pool.capacity = capacity;
    }
    return pool;
}

int MemPool_AddClass(MemPool* pool, uint32_t payloadSize, uint32_t blockCount) {
    // The class index lives in one header byte, and the table has a fixed size.
    if (!pool || !pool->classes || pool->built || pool->classCount >= pool->capacity || pool->classCount > 255 ||
        payloadSize == 0 || payloadSize > UINT32_MAX - 4 || blockCount == 0)
        return 0;
    if (pool->classCount == 0)
        std::memset(pool->classes, 0, sizeof(MemPoolClass) * pool->capacity);
    MemPoolClass& cls = pool->classes[pool->classCount++];
    cls.blockSize = payloadSize + 4;
    cls.blockCount = blockCount;
    pool->largestPayload = payloadSize;
    return 1;
}

// built is set before the loop, so AddClass refuses classes during the build. Any failure clears
// it again, and Malloc then returns null for every class.
int MemPool_Build(MemPool* pool) {
    if (!pool)
        return 0;
    pool->built = 1;
    for (uint32_t i = 0; i < pool->classCount; ++i) {
        MemPoolClass& cls = pool->classes[i];
        size_t stride = blockStride(cls);
        if (cls.blockCount > SIZE_MAX / stride) {
            pool->built = 0;
            return 0;
        }
        size_t bytes = stride * cls.blockCount;
        cls.blocks = static_cast<uint8_t*>(Vesp_Malloc(bytes));
        if (!cls.blocks) {
            pool->built = 0;
            return 0;
        }
        std::memset(cls.blocks, 0, bytes);
        cls.cursor = 0;
        if (Vesp_CreateSemaphore(&cls.semaphore, 1) != 0) {
            cls.semaphore = nullptr;
            pool->built = 0;
            return 0;
        }
    }
    return 1;
}

// The first class that fits wins, so classes must be added smallest first. With
// CLOUD_POOL_CLASSES, 60 bytes needs 64: class 0 (blockSize 36) fails and class 1 (blockSize 68)
// is chosen.
int MemPool_ClassFor(const MemPool& pool, uint32_t size) {
    uint64_t need = static_cast<uint64_t>(size) + 4;
    for (uint32_t i = 0; i < pool.classCount; ++i)
        if (pool.classes[i].blockSize >= need)
            return static_cast<int>(i);
    return -1;
}

void* MemPool_Malloc(MemPool pool, uint32_t size, const char* /*tag*/) {
    if (pool.classCount == 0)
        return Vesp_Malloc(size);
    if (!pool.built)
        return nullptr;
    // Only the first class that fits is tried: a full small class does not spill
    // into the larger ones, which the big message buffers need.
    int index = MemPool_ClassFor(pool, size);
    if (index < 0)
        return nullptr;
    MemPoolClass& cls = pool.classes[index];
    // The first pass runs from cursor to the end, leaving cursor at blockCount. The second pass
    // then wraps to 0 and covers the blocks before the old cursor.
    for (int pass = 0; pass < 2; ++pass) {
        Vesp_WaitSemaphore(cls.semaphore, VESP_WAIT_FOREVER);
        if (cls.cursor >= cls.blockCount)
            cls.cursor = 0;
        while (cls.cursor < cls.blockCount) {
            uint8_t* header = blockAt(cls, cls.cursor);
            ++cls.cursor;
            if (header[0] == 0) {
                header[0] = 1;
                header[1] = static_cast<uint8_t>(index);
                Vesp_ReleaseSemaphore(cls.semaphore);
                return header + MEMPOOL_BLOCK_HEADER;
            }
        }
        Vesp_ReleaseSemaphore(cls.semaphore);
    }
    return nullptr;
}

void MemPool_Free(MemPool pool, void* payload, const char* /*tag*/) {
    if (pool.classCount == 0) {
        Vesp_Free(payload);
        return;
    }
    uint8_t* header = static_cast<uint8_t*>(payload) - MEMPOOL_BLOCK_HEADER;
    uint8_t index = header[1];
    if (index >= pool.classCount)
        return;
    MemPoolClass& cls = pool.classes[index];
    Vesp_WaitSemaphore(cls.semaphore, VESP_WAIT_FOREVER);
    // The cursor is not moved back, so next-fit reaches the freed block only after wrapping.
    header[0] = 0;
    header[1] = 0;
    Vesp_ReleaseSemaphore(cls.semaphore);
}

// The table stays allocated with classCount 0, so classes can be added and built again. Delete
// frees only the table.
void MemPool_Destroy(MemPool* pool) {
    if (!pool || !pool->classes)
        return;
    pool->built = 0;
    for (uint32_t i = 0; i < pool->classCount; ++i) {
        MemPoolClass& cls = pool->classes[i];
        if (cls.semaphore)
            Vesp_CloseHandle(cls.semaphore);
        if (cls.blocks)
            Vesp_Free(cls.blocks);
    }
    std::memset(pool->classes, 0, sizeof(MemPoolClass) * pool->capacity);
    pool->classCount = 0;
}

void MemPool_Delete(MemPool pool) {
    if (pool.classes)
        Vesp_Free(pool.classes);
}
