// Lifecycle of a group of threads that run until they are asked to stop: the stop request,
// the count of threads still running, and a stop that waits for them for a bounded real time
// and reports the group by name when they do not end.
#pragma once
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "Common/zt_types.h"

// Real time a stop hook waits for its threads before it reports them as not stopped.
constexpr U32 ZT_STOP_WAIT_MS = 5000;

class ThreadGroup {
 public:
  // name appears in the log when the group does not stop, e.g. "EIT monitor".
  explicit ThreadGroup(const char* name) : name_(name) {}
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  const char* name() const { return name_; }
  // True once a stop was asked for; the threads poll it.
  bool stopping() const { return stop_.load(); }
  void request_stop() { stop_.store(true); }
  // Clears the stop request before the group is started again.
  void reset() { stop_.store(false); }

  // Counts one thread, before it is created (or by the thread itself as it begins); ended()
  // when it returns.
  void started();
  void ended();
  U32 live() const;

  // Creates a thread running routine(arg) (attributes attr, or the defaults when null),
  // counted from before its creation until routine returns. The handle goes to *handle when
  // given; the caller detaches a joinable thread. 0, or the thread library's error (the
  // thread is then not counted).
  int spawn(void* (*routine)(void*), void* arg, pthread_t* handle = nullptr, const pthread_attr_t* attr = nullptr);

  // Waits (real time) until no thread of the group runs; false when some still run after
  // timeout_ms. Logs nothing: for a caller that reports the failure in its own words.
  bool ended_within(U32 timeout_ms);
  // ended_within(), with a failure logged as an ERROR with the group's name and the number
  // still running.
  bool wait_stopped(U32 timeout_ms = ZT_STOP_WAIT_MS);
  // request_stop(), then wait_stopped().
  bool stop_and_wait(U32 timeout_ms = ZT_STOP_WAIT_MS);

  // Counts the thread whose body it lives in for the life of the guard.
  class Member {
   public:
    explicit Member(ThreadGroup& g) : g_(g) { g_.started(); }
    ~Member() { g_.ended(); }
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

   private:
    ThreadGroup& g_;
  };

 private:
  // Threads still running once none runs or timeout_ms has passed.
  U32 live_after(U32 timeout_ms);

  const char* name_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  U32 live_ = 0;
};
