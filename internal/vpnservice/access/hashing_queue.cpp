#include "internal/vpnservice/access/hashing_queue.h"

#include <algorithm>
#include <optional>

namespace vpnservice {

namespace {

// Looks up without inserting, so a refused check leaves no zero entry behind. The caller holds the
// mutex.
std::size_t inFlight(const std::map<std::string, std::size_t>& counts, const std::string& key) {
  const auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

// Limits of zero are raised to one, as zero would refuse every check. Logins may use all threads;
// sign-ins are clamped below that: with 4 threads and `pageHashThreads` 8 they get 3, with a
// single thread they share it.
HashingQueue::HashingQueue(const LoginSettings& settings)
    : maxPerSource_(std::max<std::size_t>(settings.maxChecksPerSource, 1)),
      maxPerEmployee_(std::max<std::size_t>(settings.maxChecksPerEmployee, 1)),
      // The page's sign-ins may wait for the store only as many as its
      // hashing share could take.
      maxPageEntered_(std::max<std::size_t>(settings.pageHashQueue, 1) +
                      std::max<std::size_t>(settings.pageHashThreads, 1)),
      loginTurnsPerSignIn_(settings.loginTurnsPerSignIn) {
  const std::size_t threads = std::max<std::size_t>(settings.hashThreads, 1);
  access_.room = std::max<std::size_t>(settings.hashQueue, 1);
  access_.threads = threads;
  page_.room = std::max<std::size_t>(settings.pageHashQueue, 1);
  // With more than one thread, at least one is the logins' alone.
  page_.threads =
      std::clamp<std::size_t>(settings.pageHashThreads, 1, threads > 1 ? threads - 1 : threads);
  // Comes last because the workers read the lanes' limits as soon as they start.
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

HashingQueue::~HashingQueue() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker between testing its condition and falling asleep cannot
    // miss it.
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

QueueVerdict HashingQueue::enter(const CheckTicket& ticket) {
  std::lock_guard lock(mutex_);
  if (inFlight(bySource_, ticket.source) >= maxPerSource_ ||
      inFlight(byEmployee_, ticket.empNo) >= maxPerEmployee_ ||
      (ticket.lane == CheckLane::kPage && pageEntered_ >= maxPageEntered_)) {
    return QueueVerdict::kOverShare;
  }
  ++bySource_[ticket.source];
  ++byEmployee_[ticket.empNo];
  if (ticket.lane == CheckLane::kPage) ++pageEntered_;
  return QueueVerdict::kQueued;
}

// The ticket must name the same source, number and lane as the one entered; `suspect` plays no
// part.
void HashingQueue::leave(const CheckTicket& ticket) {
  std::lock_guard lock(mutex_);
  for (auto [counts, key] :
       {std::pair{&bySource_, &ticket.source}, std::pair{&byEmployee_, &ticket.empNo}}) {
    const auto found = counts->find(*key);
    if (found == counts->end()) continue;
    if (found->second <= 1) {
      // Dropping the key at its last check keeps the maps as small as the checks now entered.
      counts->erase(found);
    } else {
      --found->second;
    }
  }
  if (ticket.lane == CheckLane::kPage && pageEntered_ > 0) --pageEntered_;
}

QueueVerdict HashingQueue::tryPost(CheckTicket ticket, Job job) {
  std::optional<Entry> pushedOut;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return QueueVerdict::kFull;
    Lane& lane = laneOf(ticket.lane);
    if (lane.waiting() >= lane.room) {
      if (ticket.suspect || lane.suspect.empty()) return QueueVerdict::kFull;
      pushedOut = std::move(lane.suspect.back());
      lane.suspect.pop_back();
    }
    (ticket.suspect ? lane.suspect : lane.clean).push_back({std::move(ticket), std::move(job)});
  }
  wake_.notify_one();
  if (pushedOut) pushedOut->job(false);
  return QueueVerdict::kQueued;
}

// Changes `loginTurns_`, so a lane returned must be served. Only logins taken while a sign-in
// could also run are counted: with 3 turns and both lanes ready, the order is three logins, one
// sign-in, and again. With 0 turns the sign-in goes first.
HashingQueue::Lane* HashingQueue::nextLane() {
  const bool accessReady = access_.waiting() > 0 && access_.running < access_.threads;
  const bool pageReady = page_.waiting() > 0 && page_.running < page_.threads;
  if (accessReady && pageReady) {
    if (loginTurns_ < loginTurnsPerSignIn_) {
      ++loginTurns_;
      return &access_;
    }
    loginTurns_ = 0;
    return &page_;
  }
  if (accessReady) return &access_;
  if (pageReady) return &page_;
  return nullptr;
}

std::size_t HashingQueue::waiting() {
  std::lock_guard lock(mutex_);
  return access_.waiting() + page_.waiting();
}

void HashingQueue::work() {
  for (;;) {
    Entry entry;
    Lane* lane = nullptr;
    {
      std::unique_lock lock(mutex_);
      // While stopping, a sign-in may wait with its lane at its thread limit. The worker then
      // sleeps on rather than exits, until the running one ends and wakes it.
      wake_.wait(lock, [this, &lane] {
        lane = nextLane();
        return lane != nullptr || (stopping_ && access_.waiting() + page_.waiting() == 0);
      });
      if (lane == nullptr) return;
      std::deque<Entry>& from = lane->clean.empty() ? lane->suspect : lane->clean;
      entry = std::move(from.front());
      from.pop_front();
      // Counted under the same lock as the choice of lane, so two threads cannot both take the
      // last share.
      ++lane->running;
    }
    entry.job(true);
    {
      std::lock_guard lock(mutex_);
      --lane->running;
    }
    // A page check's end may free the thread share another waits for.
    wake_.notify_all();
  }
}

}  // namespace vpnservice
