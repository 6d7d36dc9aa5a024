// Races planted on purpose, one of each kind the thread checks must report in our own
// code. Each runs to its end (no hang, no real use after free): the two sides are
// ordered in time by relaxed atomics, which the sanitizer does not count as
// synchronisation, so every one is a race to it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// "memcpy": one thread copies into a buffer with memcpy, another copies out of it.
// "delete": one thread reads an object, another deletes it.
// "lock-order": two mutexes taken in opposite orders by two threads, one after the
// other (no deadlock happens; the inverted order is the fault).
// 0 when the kind ran, 2 for an unknown kind.
__attribute__((visibility("default"))) int nimboPlantRace(const char* kind);

#ifdef __cplusplus
}
#endif
