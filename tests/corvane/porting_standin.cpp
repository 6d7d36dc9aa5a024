/*
 * Implements the library's porting calls for tests on the C++ standard library and POSIX sockets,
 * and records what passes through them. Threads and semaphores are heap objects behind opaque
 * handles that all derive from Handle, so one Vesp_CloseHandle deletes either kind. Print lines,
 * notification texts, select time-outs and socket options are appended to file-wide vectors under
 * printMutex, and the standin functions copy or clear them under the same lock. Vesp_Malloc draws
 * on an atomic budget set by failMallocAfter, so a test can make allocation fail from a chosen
 * call on.
 */
#include "porting_standin.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

#include "corvane/porting.h"

namespace {

// Common base of every handle given out here; the virtual destructor lets Vesp_CloseHandle delete
// a Thread or a Semaphore through a Handle pointer.
struct Handle {
  virtual ~Handle() = default;
};

struct Semaphore : Handle {
  std::mutex m;
  std::condition_variable cv;
  // Only ever 0 or 1: creation and release clamp it, so the semaphore is binary and several
  // releases before a wait count as one.
  int count = 0;
};

struct Thread : Handle {
  std::thread t;
  // A thread closing its own handle cannot join itself, because std::thread::join then throws, so
  // it is detached; any other caller waits for the thread to end.
  ~Thread() override {
    if (t.joinable()) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();
      else t.join();
    }
  }
};

// Guards every recorded vector below and the capture flag, not only the print lines.
std::mutex printMutex;
std::vector<std::string> lines;
std::vector<std::string> notices;
std::vector<uint32_t> timeouts;
std::vector<std::vector<int>> options;
bool capture = true;
// -1 means unlimited; a value n >= 0 is the number of allocations still allowed.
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

std::vector<uint32_t> selectTimeouts() {
  std::lock_guard lock(printMutex);
  return timeouts;
}

std::vector<std::vector<int>> socketOptions() {
  std::lock_guard lock(printMutex);
  return options;
}

void clearSocketCalls() {
  std::lock_guard lock(printMutex);
  timeouts.clear();
  options.clear();
}

void failMallocAfter(int n) { mallocBudget = n; }

}  // namespace standin

extern "C" {

void* Vesp_Malloc(size_t size) {
  // Takes one from a non-negative budget, retrying if another thread changed it first, and fails
  // at 0. With failMallocAfter(2), calls one and two succeed (2 to 1 to 0) and the third returns
  // null; at -1 the loop is skipped.
  int budget = mallocBudget.load();
  while (budget >= 0) {
    if (budget == 0) return nullptr;
    if (mallocBudget.compare_exchange_weak(budget, budget - 1)) break;
  }
  return std::malloc(size);
}

void Vesp_Free(void* block) { std::free(block); }

int64_t Vesp_GetTime(void) {
  // Set on the first call, so times count milliseconds from the first Vesp_GetTime.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

void Vesp_Sleep(uint32_t microseconds) {
  // Whole milliseconds only: 1500 microseconds sleeps 1 ms, and anything under 1000 does not
  // sleep.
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
  // Any non-zero initial count becomes 1.
  s->count = initialCount ? 1 : 0;
  *semaphore = static_cast<Handle*>(s);
  return 0;
}

int Vesp_ReleaseSemaphore(VespHandle semaphore) {
  if (!semaphore) return 0;
  auto* s = dynamic_cast<Semaphore*>(static_cast<Handle*>(semaphore));
  {
    std::lock_guard lock(s->m);
    // Set, not incremented, so a second release before a wait changes nothing.
    s->count = 1;
  }
  s->cv.notify_one();
  return 0;
}

int Vesp_WaitSemaphore(VespHandle semaphore, uint32_t timeoutMs) {
  // A null handle fails with 1 instead of blocking.
  if (!semaphore) return 1;
  auto* s = dynamic_cast<Semaphore*>(static_cast<Handle*>(semaphore));
  std::unique_lock lock(s->m);
  auto ready = [s] { return s->count > 0; };
  // The predicate absorbs spurious wake-ups; a timed wait that ends with the count still 0 reports
  // VESP_WAIT_TIMEOUT.
  if (timeoutMs == VESP_WAIT_FOREVER) s->cv.wait(lock, ready);
  else if (!s->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return VESP_WAIT_TIMEOUT;
  // A successful wait consumes the release, so the next waiter blocks.
  s->count = 0;
  return 0;
}

// Plain system sockets only; the tests need no SRT.
int Vesp_SocketOpen(VespSocket** out, uint32_t type, uint32_t blocking) {
  // Only the UDP and TCP types open a socket; any other type leaves -1 and the call fails with 1.
  int fd = type == VESP_SOCKET_UDP ? socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)
           : type == VESP_SOCKET_TCP ? socket(AF_INET, SOCK_STREAM, 0)
                                     : -1;
  if (fd < 0) return 1;
  // Only TCP honours the flag: any value but 1 makes it non-blocking, while UDP stays blocking.
  if (type == VESP_SOCKET_TCP && blocking != 1) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  *out = new VespSocket{0, static_cast<uint32_t>(fd)};
  return 0;
}

int Vesp_SocketConnect(VespSocket* s, const VespAddress* address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address->address;
  to.sin_port = address->port;
  // Address and port are copied unchanged, so both must already be in network byte order.
  int r = connect(static_cast<int>(s->handle), reinterpret_cast<sockaddr*>(&to), sizeof to);
  // errno is read only when connect failed; EINPROGRESS is a non-blocking connect still under way
  // and counts as success.
  return r == 0 || errno == EINPROGRESS ? 0 : 1;
}

int Vesp_SocketSelect(VespSocket** readSockets, uint32_t readCount, VespSocket** writeSockets, uint32_t writeCount,
                      VespSocket** /*exceptSockets*/, uint32_t /*exceptCount*/, uint32_t timeoutMs) {
  {
    std::lock_guard lock(printMutex);
    // Recorded first, so calls with no sockets still leave their time-out.
    timeouts.push_back(timeoutMs);
  }
  // With no sockets it returns 0 at once and does not wait out the time-out.
  if (readCount == 0 && writeCount == 0) return 0;
  // Read entries first, then write entries, so write socket i sits at index readCount + i.
  std::vector<pollfd> fds;
  for (uint32_t i = 0; i < readCount; ++i) fds.push_back({static_cast<int>(readSockets[i]->handle), POLLIN, 0});
  for (uint32_t i = 0; i < writeCount; ++i) fds.push_back({static_cast<int>(writeSockets[i]->handle), POLLOUT, 0});
  int r = poll(fds.data(), fds.size(), static_cast<int>(timeoutMs));
  // Sockets not ready are set to null in the caller's arrays; errors and hang-ups count as ready.
  for (uint32_t i = 0; i < readCount; ++i)
    if (!(fds[i].revents & (POLLIN | POLLERR | POLLHUP))) readSockets[i] = nullptr;
  for (uint32_t i = 0; i < writeCount; ++i)
    if (!(fds[readCount + i].revents & (POLLOUT | POLLERR | POLLHUP))) writeSockets[i] = nullptr;
  // 0 when a socket is ready, VESP_WAIT_TIMEOUT when poll timed out, 1 when poll failed.
  return r > 0 ? 0 : r == 0 ? VESP_WAIT_TIMEOUT : 1;
}

int Vesp_SocketSetOpt(VespSocket* s, int32_t level, int32_t option, const void* value, uint32_t /*length*/) {
  int v = *static_cast<const int*>(value);
  {
    std::lock_guard lock(printMutex);
    options.push_back({level, option, v});
  }
  int fd = static_cast<int>(s->handle);
  // Level 2, option 5 turns O_NONBLOCK on for a non-zero value and off for 0; a failing fcntl
  // returns 1.
  if (level == 2 && option == 5) return fcntl(fd, F_SETFL, v ? fcntl(fd, F_GETFL) | O_NONBLOCK
                                                              : fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0;
  // Level 1, option 4 sets TCP_NODELAY; any other pair is only recorded.
  if (level == 1 && option == 4) return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0;
  return 0;
}

int Vesp_SocketClose(VespSocket* s) {
  if (!s) return 1;
  close(static_cast<int>(s->handle));
  delete s;
  return 0;
}

int Vesp_isSckReachable(VespSocket* s) {
  if (!s) return 0;
  int type = 0, error = 0;
  socklen_t n = sizeof type;
  getsockopt(static_cast<int>(s->handle), SOL_SOCKET, SO_TYPE, &type, &n);
  // A datagram socket always counts as reachable.
  if (type == SOCK_DGRAM) return 1;
  n = sizeof error;
  if (getsockopt(static_cast<int>(s->handle), SOL_SOCKET, SO_ERROR, &error, &n) != 0) return 0;
  // SO_ERROR is the pending error; a connect in progress or would-block still counts as reachable.
  return error == 0 || error == EINPROGRESS || error == EWOULDBLOCK ? 1 : 0;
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
  // Text past the 64 KiB buffer is cut off; formatting happens before the lock.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock(printMutex);
  if (capture) lines.emplace_back(text);
}

}  // extern "C"
