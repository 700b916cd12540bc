// Service is `gatepass-service serve` running: every part of the service,
// declared in the order it starts. Members are constructed in that order and
// destroyed in the reverse one, so the order here is the stop order too:
//
//   log          first up, last down: every part below writes to it
//   metrics      what the parts below count, read on GET /metrics
//   store        opened and migrated before anything reads it; every call
//                timed into the metrics
//   sweeper      deletes what ran out, at start and then at an interval
//   network      the network threads; connections end with it, before the log
//   storePool    the threads that do the handlers' store work
//   logins       the hashing pool: ends before the network, whose threads
//                carry its answers, and before the store pool it hands
//                results to
//   admissions   the live admissions the gateway check answers from, and
//                the thread that keeps them current from the store (its
//                first full read done before the listeners open)
//   access, page the handlers the listeners route to
//
// The listeners are opened on the network once the handlers exist, and run
// until SIGINT or SIGTERM: the access and records listeners stop accepting,
// the requests in progress are answered (for up to --stop-timeout), then the
// parts stop in reverse order. Meanwhile the health listener goes on, and
// GET /healthz answers 404 "stopping", so that a load balancer sends the
// instance nothing new yet lets what it sent finish (HAProxy's
// `http-check disable-on-404`) instead of finding the check's port gone and
// closing the sessions still under way. SIGHUP reads the server's key pair and the client
// CA again: connections accepted afterwards get them, open ones keep what
// they started with, and files that do not load leave the running set in
// place, with one log line saying why. The store pool and the hashing
// pool hand work to each other, so once the network stops the store pool is
// stopped first (finishing what it holds, while every part it uses is
// there); the hashing pool's last results then find it closed and are
// answered as busy.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "internal/common/streams.h"
#include "internal/common/work_pool.h"
#include "internal/vpnproto/error.h"
#include "internal/vpnservice/access/access_service.h"
#include "internal/vpnservice/access/admission_check.h"
#include "internal/vpnservice/access/admission_reader.h"
#include "internal/vpnservice/access/admission_table.h"
#include "internal/vpnservice/access/login_check.h"
#include "internal/vpnservice/net/network.h"
#include "internal/vpnservice/net/server_tls.h"
#include "internal/vpnservice/net/service_log.h"
#include "internal/vpnservice/records/records_page.h"
#include "internal/vpnservice/serve/serve_command.h"
#include "internal/vpnservice/store/store.h"
#include "internal/vpnservice/store/store_sweeper.h"

namespace vpnservice {

class Service {
 public:
  // Reads the credentials, opens and migrates the store, opens the
  // listeners and says where each one is; err takes the log.
  static vpnproto::Result<std::unique_ptr<Service>> start(const ServeCommand& command,
                                                          common::Output& err);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Serves until SIGINT or SIGTERM.
  void run();

 private:
  // The listeners' TLS settings, both made from the same files.
  struct Tls {
    TlsContextPtr access;
    TlsContextPtr page;
  };
  static vpnproto::Result<Tls> readTls(const ServeCommand& command);
  Service(const ServeCommand& command, common::Output& err, std::unique_ptr<Store> store, Tls tls);
  vpnproto::Status open();
  void countInMetrics();
  void countAdmissionsInMetrics();
  vpnproto::Result<std::string> openAccess();
  vpnproto::Result<std::optional<std::string>> openRecords();
  vpnproto::Result<std::optional<std::string>> openHealth();
  void reload();
  void answerHealth(HttpDone done);
  void answerMetrics(HttpDone done);
  HttpAnswer metricsAnswer();

  const ServeCommand command_;
  ServiceLog log_;
  Metrics metrics_;
  CurrentTls accessTls_;
  CurrentTls pageTls_;
  const std::unique_ptr<Store> store_;
  StoreSweeper sweeper_;
  Network network_;
  common::WorkPool storePool_;
  LoginCheck logins_;
  AdmissionTable admissions_;
  std::unique_ptr<AdmissionReader> admissionReader_;
  AdmissionCheck admissionCheck_;
  std::unique_ptr<AccessService> access_;
  RecordsPage page_;
  // Set by the first stop signal; the health check reads it.
  std::atomic<bool> stopping_ = false;
};

}  // namespace vpnservice
