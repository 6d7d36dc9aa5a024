// Status words of the instance that one thread writes and others read without a lock
// (the host's stop and pause, the A/V play thread, the work queue, the HID link's
// events). Each such word is only ever touched through these two, so that every
// access to it is one atomic word and none is a plain read or write.
#pragma once

#include <atomic>

template <class T>
T Cloud_LoadShared(const T& field) {
    return std::atomic_ref<const T>(field).load();
}

template <class T, class V>
void Cloud_StoreShared(T& field, V value) {
    std::atomic_ref<T>(field).store(static_cast<T>(value));
}
