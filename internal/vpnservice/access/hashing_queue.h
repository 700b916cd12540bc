// HashingQueue runs the password checks' hashing on a few threads of its own
// and shares them out fairly, so that no one source, number or kind of check
// can take the hashing from everyone else:
//
//   - A check enters before any work is done for it (on the network thread,
//     before the store is asked) and leaves once answered. Checks entered at
//     once are limited per source (its prefix, common::sourcePrefix) and per
//     employee number, successes included, and the records page's sign-ins
//     in all; a check over a limit is refused at once, costing nothing, and
//     only that source's, number's or lane's checks are.
//   - Two lanes of hashing, each with its own room for waiting checks: the
//     access API's logins and the records page's sign-ins. Page sign-ins run
//     on at most `pageHashThreads` threads at once and never wait in the
//     logins' room, so a flood of sign-ins leaves the logins their threads
//     and their queue. When both lanes wait, a free thread takes a sign-in
//     only after `loginTurnsPerSignIn` logins.
//   - Within a lane, checks from sources and numbers with no failures counted
//     go before "suspect" ones; a clean check that finds its lane full takes
//     the place of the newest suspect one, which is refused instead. Rotating
//     addresses buys a guesser one clean check per address, after which its
//     guesses wait behind everyone else's.
//
// Every job posted is called exactly once: with true on a hashing thread when
// it runs, or with false when it was queued and then pushed out (on the
// thread whose check pushed it out).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/vpnservice/settings.h"

namespace vpnservice {

enum class CheckLane { kAccess, kPage };

// Who a check is for, as the queue shares the threads.
struct CheckTicket {
  CheckLane lane = CheckLane::kAccess;
  std::string source;  // common::sourcePrefix of the address
  std::string empNo;
  bool suspect = false;  // failures are counted against the source or the number
};

// What the queue answers a check that asks for a place.
enum class QueueVerdict {
  kQueued,
  kOverShare,  // the source, the number or the page's sign-ins have their limit of checks entered
  kFull,       // the lane has no room
};

class HashingQueue {
 public:
  using Job = std::function<void(bool run)>;

  explicit HashingQueue(const LoginSettings& settings);
  // Stops taking checks, runs those queued and joins the threads.
  ~HashingQueue();
  HashingQueue(const HashingQueue&) = delete;
  HashingQueue& operator=(const HashingQueue&) = delete;

  // Counts the check as entered, unless its source, its number or its lane
  // (page sign-ins) has its limit of checks entered (kOverShare).
  QueueVerdict enter(const CheckTicket& ticket);
  // Ends the count of a check that enter() admitted.
  void leave(const CheckTicket& ticket);

  // Queues the job of an entered check unless its lane has no room (kFull);
  // the job is not called when the answer is not kQueued.
  QueueVerdict tryPost(CheckTicket ticket, Job job);
  // Checks waiting for a hashing thread now, in both lanes.
  std::size_t waiting();

 private:
  struct Entry {
    CheckTicket ticket;
    Job job;
  };
  struct Lane {
    std::size_t room = 0;     // waiting checks
    std::size_t threads = 0;  // running at once
    std::size_t running = 0;
    std::deque<Entry> clean;
    std::deque<Entry> suspect;
    std::size_t waiting() const { return clean.size() + suspect.size(); }
  };

  void work();
  // The lane a free thread takes from next, or null; under the lock.
  Lane* nextLane();

  Lane& laneOf(CheckLane lane) { return lane == CheckLane::kPage ? page_ : access_; }

  const std::size_t maxPerSource_;
  const std::size_t maxPerEmployee_;
  const std::size_t maxPageEntered_;
  std::mutex mutex_;
  std::condition_variable wake_;
  Lane access_;
  Lane page_;
  const std::size_t loginTurnsPerSignIn_;
  std::size_t loginTurns_ = 0;  // logins taken while sign-ins waited, since the last sign-in
  std::map<std::string, std::size_t> bySource_;  // checks entered
  std::map<std::string, std::size_t> byEmployee_;
  std::size_t pageEntered_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is ready
};

}  // namespace vpnservice
