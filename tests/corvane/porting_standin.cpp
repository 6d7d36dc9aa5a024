#include "porting_standin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "corvane/porting.h"

namespace {

struct Handle {
  virtual ~Handle() = default;
};

struct Semaphore : Handle {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
};

struct Thread : Handle {
  std::thread t;
  ~Thread() override {
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }
};

std::mutex printMutex;
std::vector<std::string> lines;
std::vector<std::string> notices;
bool capture = true;
std::atomic<int> mallocBudget{-1};

}  // namespace

namespace standin {

std::vector<std::string> printed() {
  std::lock_guard lock(printMutex);
  return lines;
}

void clearPrinted() {
  std::lock_guard lock(printMutex);
  lines.clear();
}

void setCapture(bool on) {
  std::lock_guard lock(printMutex);
  capture = on;
}

std::vector<std::string> notified() {
  std::lock_guard lock(printMutex);
  return notices;
}

void clearNotified() {
  std::lock_guard lock(printMutex);
  notices.clear();
}

void failMallocAfter(int n) { mallocBudget = n; }

}  // namespace standin

extern "C" {

void* Vesp_Malloc(size_t size) {
  int budget = mallocBudget.load();
  while (budget >= 0) {
    if (budget == 0) return nullptr;
    if (mallocBudget.compare_exchange_weak(budget, budget - 1)) break;
  }
  return std::malloc(size);
}

void Vesp_Free(void* block) { std::free(block); }

int64_t Vesp_GetTime(void) {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void Vesp_Sleep(uint32_t microseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(microseconds / 1000));
}

int Vesp_CreateThread(VespHandle* thread, const char* /*name*/, int32_t /*priority*/, VespThreadEntry entry,
                      void* argument, uint32_t /*stackSize*/) {
  auto* t = new Thread;
  t->t = std::thread([entry, argument] { entry(argument); });
  *thread = t;
  return 0;
}

int Vesp_CloseHandle(VespHandle handle) {
  delete static_cast<Handle*>(handle);
  return 0;
}

int Vesp_CreateSemaphore(VespHandle* semaphore, uint32_t initialCount) {
  auto* s = new Semaphore;
  s->count = initialCount ? 1 : 0;
  *semaphore = static_cast<Handle*>(s);
  return 0;
}

int Vesp_ReleaseSemaphore(VespHandle semaphore) {
  if (!semaphore) return 0;
  auto* s = dynamic_cast<Semaphore*>(static_cast<Handle*>(semaphore));
  {
    std::lock_guard lock(s->m);
    s->count = 1;
  }
  s->cv.notify_one();
  return 0;
}

int Vesp_WaitSemaphore(VespHandle semaphore, uint32_t timeoutMs) {
  if (!semaphore) return 1;
  auto* s = dynamic_cast<Semaphore*>(static_cast<Handle*>(semaphore));
  std::unique_lock lock(s->m);
  auto ready = [s] { return s->count > 0; };
  if (timeoutMs == VESP_WAIT_FOREVER) s->cv.wait(lock, ready);
  else if (!s->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return VESP_WAIT_TIMEOUT;
  s->count = 0;
  return 0;
}

int Vesp_Notify(const char* json) {
  std::lock_guard lock(printMutex);
  notices.emplace_back(json ? json : "");
  return 0;
}

void Vesp_Print(const char* format, ...) {
  char text[65536];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock(printMutex);
  if (capture) lines.emplace_back(text);
}

}  // extern "C"
