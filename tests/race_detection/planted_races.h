// Races planted on purpose, one of each kind the thread checks must report in our own
// code. Each runs to its end (no hang; a stale read finds its block allocated again,
// never returned to the system): the two sides are
// ordered in time by relaxed atomics, which the sanitizer does not count as
// synchronisation, so every one is a race to it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// "memcpy": one thread copies into a buffer with memcpy, another copies out of it.
// "delete": one thread reads an object, another deletes it.
// "delete-reuse-array", "delete-reuse-malloc", "delete-reuse-object": one thread
// deletes an object and takes its block over with new char[], malloc or a new object,
// then another reads the deleted object (5 when the block went elsewhere).
// "lock-order": two mutexes taken in opposite orders by two threads, one after the
// other (no deadlock happens; the inverted order is the fault).
// 0 when the kind ran, 2 for an unknown kind.
__attribute__((visibility("default"))) int nimboPlantRace(const char* kind);

#ifdef __cplusplus
}
#endif
