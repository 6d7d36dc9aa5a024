// Bounded wait for a condition that another thread brings about.
#pragma once

#include <chrono>
#include <thread>

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}
