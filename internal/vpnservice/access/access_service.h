// AccessService answers POST /api/vpn/access: the body of one request and
// the client's source address in, the HTTP status and the JSON reply out,
// through HttpHandler's `done`, possibly from a hashing thread.
//
//   "hello": an access record (time, source address, the device with each
//            field cut to RecordLimits::maxFieldBytes), a challenge that
//            carries the record's id (challenges.h), the source address and
//            a message; 200.
//   "login": the challenge must be authentic, unused and in time, else 403,
//            and the attempt is a record of its own with the claimed number.
//            Then LoginCheck (login_check.h), whose shares are taken before
//            any store work: over its source's or number's share 503 at once;
//            too many failures 429, the
//            hashing queue full 503, a wrong password or unknown number 401
//            (one answer for both), a disabled account 403; 200 with the
//            message, employee number, name and department. The "hello"'s
//            record takes the outcome and the claimed number, and an admitted
//            login admits its source address (store.h's admissions) for
//            AccessSettings::admissionLifetime, in the same transaction: the
//            message says which address, and until when in the service's
//            local time with its offset from UTC. The instance's
//            AdmissionTable holds the admission before the answer goes.
//   Hellos, and logins whose challenge is refused, are limited per source
//   (source_buckets.h, AccessSettings): beyond the bucket, 429 with
//   Retry-After and no record.
//   A body that is not one JSON request object: 400. Another action: 400.
//   The store failing: 500. The store pool's queue, or the queue of
//   hellos' records waiting to be written (AccessSettings), full: 503; and
//   503 too for a hello whose record its source's share of the records'
//   bounds cannot hold (store.h), which is then not kept.
//
// The password is wiped once checked and is never recorded or logged; the
// request's body is wiped once read.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "internal/common/work_pool.h"
#include "internal/vpnproto/records.h"
#include "internal/vpnservice/access/admission_table.h"
#include "internal/vpnservice/access/challenges.h"
#include "internal/vpnservice/access/login_check.h"
#include "internal/vpnservice/access/source_buckets.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/http/http_handler.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/record_batcher.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class AccessService {
 public:
  // The store, the login check, the admissions' table and the store pool,
  // whose threads do every request's store work, must outlive the service.
  static vpnproto::Result<std::unique_ptr<AccessService>> make(
      Store& store, LoginCheck& logins, AdmissionTable& admissions, AccessSettings settings,
      common::WorkPool& storePool, Clock wall = systemClock(), SteadyClock steady = steadyClock());

  // Answers the request (POST /api/vpn/access) once, through done.
  void handle(HttpRequest& request, const Peer& peer, HttpDone done);
  // The access API's words for the refusals the listener makes itself: the
  // client shows the message of any answer.
  static HttpAnswer refusal(Refusal refusal);

 private:
  AccessService(Store& store, LoginCheck& logins, AdmissionTable& admissions,
                AccessSettings settings, common::WorkPool& storePool, Clock wall,
                SteadyClock steady, Challenges challenges);

  // What handle() answers, before it becomes an HTTP answer.
  struct Verdict;
  using Answered = std::function<void(Verdict)>;
  void answer(std::string& body, const Peer& peer, Answered answered);
  void takeHello(vpnproto::Request& request, const Peer& peer, Answered answered);
  void takeLogin(vpnproto::Request& request, const Peer& peer, Answered answered);
  void hello(const vpnproto::Request& request, const Peer& peer, Answered& answered);
  void helloStored(const RecordKept& kept, const std::string& address, const Answered& answered);
  void login(vpnproto::Request& request, const Peer& peer, LoginCheck::Pass pass,
             Answered answered);

  Store& store_;
  LoginCheck& logins_;
  AdmissionTable& admissions_;
  const RecordLimits limits_;
  const std::chrono::seconds admissionLifetime_;
  const Clock wall_;
  const SteadyClock steady_;
  const Challenges challenges_;
  SourceBuckets buckets_;
  common::WorkPool& pool_;
  RecordBatcher records_;  // the hellos'
};

}  // namespace vpnservice
