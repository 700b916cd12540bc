// WorkPool is a bounded work pool: it runs jobs that may block (the
// service's store calls, on its store pool) on a fixed number of threads of
// its own, off the network threads, from a queue of fixed length. A job that
// finds the queue full is refused at once rather than queued: under a flood
// the wait for a job stays bounded by the queue's length, and memory with
// it. The destructor takes no new jobs, runs the queued ones (so every
// job's caller hears back) and joins the threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace common {

class WorkPool {
 public:
  // threads and queueLength are at least 1.
  WorkPool(std::size_t threads, std::size_t queueLength);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues the job; false, with the job not run, when the queue is full or
  // the pool is stopping.
  bool tryPost(std::function<void()> job);

  // The jobs waiting for a thread now.
  std::size_t queued();

  // Takes no more jobs, runs those queued and waits for them; called once
  // by the owner (the destructor does it otherwise). A job that posts to a
  // stopping pool is refused, not lost unseen.
  void stop();

 private:
  void work();

  const std::size_t queueLength_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace common
