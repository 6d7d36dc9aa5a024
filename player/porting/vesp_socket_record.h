#pragma once
// Shared by the socket functions: a record's handle may be cleared by a close
// on another thread while a select or a reachability test reads it.
#include "vesp.h"

namespace vesp {

inline int32_t handleOf(const VespSocket* s) { return __atomic_load_n(&s->handle, __ATOMIC_ACQUIRE); }
inline void clearHandle(VespSocket* s) { __atomic_store_n(&s->handle, -1, __ATOMIC_RELEASE); }
inline bool isSrt(const VespSocket* s) { return s->kind == VESP_SOCKET_SRT; }

} // namespace vesp
