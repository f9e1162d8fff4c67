/*
 * Counts a group's running threads under one mutex so that a stop can wait for them. spawn()
 * counts a thread and starts run_counted(), which lowers the count after the routine returns and
 * wakes live_after(), where the waits end up.
 */
#include "Common/thread_group.h"

#include <chrono>

#include "CommonModules/Log/log.h"

namespace {

struct Spawned {
  ThreadGroup* group;
  void* (*routine)(void*);
  void* arg;
};

// Owns the Spawned block and frees it before the routine runs; spawn() frees it only when no
// thread was created.
void* run_counted(void* p) {
  const Spawned s = *static_cast<Spawned*>(p);
  delete static_cast<Spawned*>(p);
  void* result = s.routine(s.arg);
  s.group->ended();
  return result;
}

}  // namespace

void ThreadGroup::started() {
  std::lock_guard<std::mutex> lk(mu_);
  ++live_;
}

// Notified under the lock: a waiter that sees the count drop cannot return (and the process
// end) while this thread still uses the condition variable.
void ThreadGroup::ended() {
  std::lock_guard<std::mutex> lk(mu_);
  --live_;
  cv_.notify_all();
}

U32 ThreadGroup::live() const {
  std::lock_guard<std::mutex> lk(mu_);
  return live_;
}

int ThreadGroup::spawn(void* (*routine)(void*), void* arg, pthread_t* handle, const pthread_attr_t* attr) {
  pthread_t tid;
  Spawned* s = new Spawned{this, routine, arg};
  // Counted before creation, so a waiter cannot see zero while the new thread is about to run.
  started();
  const int rc = pthread_create(&tid, attr, run_counted, s);
  if (rc != 0) {
    delete s;
    ended();
    return rc;
  }
  if (handle != nullptr) *handle = tid;
  return 0;
}

U32 ThreadGroup::live_after(U32 timeout_ms) {
  std::unique_lock<std::mutex> lk(mu_);
  // The predicate covers early wake-ups and a count already at zero.
  cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return live_ == 0; });
  return live_;
}

bool ThreadGroup::ended_within(U32 timeout_ms) { return live_after(timeout_ms) == 0; }

bool ThreadGroup::wait_stopped(U32 timeout_ms) {
  const U32 left = live_after(timeout_ms);
  if (left == 0) return true;
  log_printf("ERROR", "SYS", "[%s:%d] %s did not stop within %u ms: %u thread(s) still running\n", __FUNCTION__,
             __LINE__, name_, timeout_ms, left);
  return false;
}

bool ThreadGroup::stop_and_wait(U32 timeout_ms) {
  request_stop();
  return wait_stopped(timeout_ms);
}
