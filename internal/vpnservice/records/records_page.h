// RecordsPage serves the access records to browsers, on the listener that
// needs no client certificate:
//
//   GET  /records                  the page (records_page_assets.h), with
//   GET  /records/page.css         its style sheet and
//   GET  /records/page.js          its script
//   GET  /api/vpn/records          the guest summary of the last hour (record_views.h)
//   GET  /api/vpn/records/mine     the signed-in employee's own records; 401 without a session
//   POST /api/vpn/records/signin   employee number and password (sign_in_body.h) through
//                                  LoginCheck, the same accounts and throttle as logins;
//                                  200 with a session cookie (page_session.h), else a refusal
//   POST /api/vpn/records/signout  ends the session: removed from the store, cookie cleared
//   GET  /api/vpn/admissions/mine  the signed-in employee's live admissions (own_admissions.h);
//                                  401 without a session
//   POST /api/vpn/admissions/end?address=A
//                                  ends that employee's admission of A (the query as the
//                                  gateway check reads it): every instance and the gate
//                                  follow within a second; 404 when they have none live there
//
// The POSTs change state, so each must come from the page itself: its
// Origin (or, lacking one, its Referer) must be this listener's own HTTPS
// origin, else 403 before anything else is looked at. Every answer carries a
// Content-Security-Policy that allows nothing but this origin's own script
// and style (no inline script, no framing), nosniff and a same-origin
// referrer policy; the API's answers are never stored by a cache. JSON
// answers other than the views are {"message": TEXT}.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "internal/common/work_pool.h"
#include "internal/vpnservice/access/login_check.h"
#include "internal/vpnservice/clock.h"
#include "internal/vpnservice/http/route.h"
#include "internal/vpnservice/settings.h"
#include "internal/vpnservice/store/store.h"

namespace vpnservice {

class RecordsPage {
 public:
  // The store pool's threads do the page's store work; it must outlive the
  // page's answers.
  RecordsPage(Store& store, LoginCheck& logins, common::WorkPool& storePool,
              RecordsPageSettings settings = {}, Clock clock = systemClock(),
              SteadyClock steady = steadyClock());

  // The routes above, for the records listener; they call into this page,
  // which must outlive the listener.
  std::vector<Route> routes();
  // The page's words for the refusals the listener makes itself.
  static HttpAnswer refusal(Refusal refusal);

 private:
  HttpAnswer guestRecords(LogFields& log);
  // The signed-in employee's account, or the answer to give instead.
  std::variant<StoredAccount, HttpAnswer> signedIn(const HttpRequest& request, LogFields& log);
  HttpAnswer ownRecords(const HttpRequest& request, LogFields& log);
  HttpAnswer ownAdmissions(const HttpRequest& request, LogFields& log);
  HttpAnswer endAdmission(const HttpRequest& request, LogFields& log);
  void signIn(HttpRequest& request, const Peer& peer, HttpDone done);
  HttpAnswer signOut(const HttpRequest& request, LogFields& log);

  Store& store_;
  LoginCheck& logins_;
  common::WorkPool& storePool_;
  const RecordsPageSettings settings_;
  const Clock clock_;
  const SteadyClock steady_;

  std::mutex guestMutex_;
  std::shared_ptr<const std::string> guestView_;  // the last summary worked out, and when
  SteadyTime guestViewTime_;
};

}  // namespace vpnservice
