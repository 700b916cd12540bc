#include "internal/vpnservice/net/http_connection.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <optional>

#include "internal/common/openssl_handles.h"
#include "internal/common/secret.h"
#include "internal/vpnservice/net/beast_messages.h"
#include "internal/vpnservice/net/gzip_body.h"
#include "internal/vpnservice/net/listener_state.h"
#include "internal/vpnservice/net/proxy_header.h"
#include "internal/vpnservice/net/tls_context.h"

namespace vpnservice {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using SystemError = boost::system::error_code;

constexpr std::size_t kReadChunk = 4096;

std::string nameText(X509_NAME* name) {
  common::BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return "";
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Whether the parser refused what the client sent, rather than the
// connection ending before a whole request came.
bool malformed(SystemError error) {
  return error && error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

using TlsStream = beast::ssl_stream<beast::tcp_stream>;
using PlainStream = beast::tcp_stream;

// The connection over TLS or plain TCP (http_connection.h).
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  Connection(tcp::socket socket, std::shared_ptr<HttpListener::State> listener, std::string source,
             Arrival arrival)
      : tls_(kTls ? listener->setup.tls->get() : nullptr),
        stream_(makeStream(std::move(socket), tls_.get())),
        buffer_(std::max<std::size_t>(listener->settings.maxHeaderBytes + 1024, kReadChunk)),
        listener_(std::move(listener)),
        settings_(listener_->settings),
        shareCounted_(arrival == Arrival::kDirect) {
    peer_.address = std::move(source);
    if (arrival == Arrival::kFromBalancer) proxy_.emplace(settings_.maxProxyHeaderBytes);
    listener_->metrics.add("gatepass_connections_open", {{"listener", listener_->setup.name}});
  }
  ~Connection() {
    listener_->metrics.add("gatepass_connections_open", {{"listener", listener_->setup.name}}, -1);
    setBusy(false);
    common::wipe(request_.body());
    common::wipe(plain_.body);
    if (shareCounted_) {
      listener_->limits.give(peer_.address);
    } else {
      listener_->limits.giveTotal();
    }
  }

  // The deadline set here covers the PROXY header, the handshake and the
  // first request.
  void start() {
    setBusy(true);
    lowest().expires_after(settings_.requestTimeout);
    if (proxy_) return readProxyHeader();
    handshake();
  }

 private:
  static Stream makeStream(tcp::socket socket, [[maybe_unused]] TlsContext* tls) {
    if constexpr (kTls) {
      return Stream(std::move(socket), tls->asio);
    } else {
      return Stream(std::move(socket));
    }
  }

  std::shared_ptr<Connection> self() { return this->shared_from_this(); }

  // What a stopping service waits for (HttpListener::busyConnections).
  void setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy) {
      ++listener_->busy;
    } else {
      --listener_->busy;
    }
  }
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // A balancer's connection opens with the PROXY header that names its
  // client, read as it comes; what follows it is the client's own.
  void readProxyHeader() {
    lowest().async_read_some(buffer_.prepare(kReadChunk),
                             beast::bind_front_handler(&Connection::onProxyBytes, self()));
  }

  void onProxyBytes(SystemError error, std::size_t count) {
    if (error == beast::error::timeout) {
      return refuseProxied("no whole PROXY header within the handshake's deadline");
    }
    if (error) return refuseProxied("the connection ended before a whole PROXY header");
    buffer_.commit(count);
    const auto bytes = buffer_.cdata();
    buffer_.consume(proxy_->feed({static_cast<const char*>(bytes.data()), bytes.size()}));
    switch (proxy_->state()) {
      case ProxyHeaderReader::State::kNeedMore:
        return readProxyHeader();
      case ProxyHeaderReader::State::kMalformed:
        return refuseProxied(proxy_->error());
      case ProxyHeaderReader::State::kDone:
        break;
    }
    // The client counts against its own share from now on. LOCAL (the
    // balancer's own connection) and UNKNOWN leave the balancer's address,
    // which has no share.
    if (const std::optional<common::IpAddress>& client = proxy_->source()) {
      const std::string address = client->text();
      if (!listener_->limits.takeShare(address)) {
        net::post(listener_->acceptor.get_executor(),
                  [listener = listener_] { listener->noteRefused(); });
        return;
      }
      peer_.address = address;
      shareCounted_ = true;
    }
    proxy_.reset();
    handshake();
  }

  // Closes a balancer's connection without a valid header, with one line a
  // source and interval, as failed handshakes have.
  void refuseProxied(std::string_view reason) {
    listener_->metrics.add("gatepass_proxy_headers_refused_total",
                           {{"listener", listener_->setup.name}});
    ServiceLog& log = listener_->log;
    log.writeRepeated(
        "proxy_header_failed",
        {{"listener", listener_->setup.name}, {"source", log.sourceTag(peer_.address)}},
        {{"reason", reason}});
  }

  // TLS first, on a listener with TLS settings; then the requests. Bytes
  // that came with a PROXY header are the start of the ClientHello.
  void handshake() {
    if constexpr (kTls) {
      SystemError ignored;
      stream_.set_verify_callback(
          [this](bool verified, ssl::verify_context& context) {
            noteCertificate(context);
            return verified;
          },
          ignored);
      if (buffer_.size() > 0) {
        stream_.async_handshake(
            ssl::stream_base::server, buffer_.data(),
            beast::bind_front_handler(&Connection::onBufferedHandshake, self()));
        return;
      }
      stream_.async_handshake(ssl::stream_base::server,
                              beast::bind_front_handler(&Connection::onHandshake, self()));
    } else {
      readHeader();
    }
  }

  // Every byte the client sent before its handshake ended was the handshake's.
  void onBufferedHandshake(SystemError error, std::size_t) {
    buffer_.consume(buffer_.size());
    onHandshake(error);
  }

  // The subject of the certificate the client presented, kept for the log
  // whether or not it is accepted.
  void noteCertificate(ssl::verify_context& context) {
    X509* certificate = X509_STORE_CTX_get0_cert(context.native_handle());
    if (certificate != nullptr && subject_.empty()) {
      subject_ = nameText(X509_get_subject_name(certificate));
    }
  }

  void onHandshake(SystemError error) {
    if (error) {
      ServiceLog& log = listener_->log;
      log.writeRepeated(
          "handshake_failed",
          {{"listener", listener_->setup.name}, {"source", log.sourceTag(peer_.address)}},
          {{"reason", error.message()}, {"subject", subject_}});
      return;
    }
    peer_.certificateSubject = subject_;
    readHeader();
  }

  // Between requests: the idle deadline until the next request's first byte.
  void awaitRequest() {
    if (buffer_.size() > 0) {
      lowest().expires_after(settings_.requestTimeout);
      readHeader();
      return;
    }
    setBusy(false);
    lowest().expires_after(settings_.idleTimeout);
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            beast::bind_front_handler(&Connection::onFirstBytes, self()));
  }

  void onFirstBytes(SystemError error, std::size_t count) {
    if (error) return;
    setBusy(true);
    buffer_.commit(count);
    lowest().expires_after(settings_.requestTimeout);
    readHeader();
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(settings_.maxHeaderBytes));
    // The declared length is judged below, once the path is known.
    parser_->body_limit(boost::none);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Connection::onHeader, self()));
  }

  void onHeader(SystemError error, std::size_t) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
      return refuse(Refusal::kHeadersTooLarge);
    }
    if (malformed(error)) return refuse(Refusal::kBadRequest);
    if (error) return;
    const BeastRequest& head = parser_->get();
    if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) >
        settings_.maxHeaderCount) {
      return refuse(Refusal::kHeadersTooLarge);
    }
    route_ = route(head);
    if (route_ == nullptr) return;

    const std::string_view encoding = head[http::field::content_encoding];
    gzip_ = boost::iequals(encoding, "gzip");
    if (!gzip_ && !encoding.empty() && !boost::iequals(encoding, "identity")) {
      return refuse(Refusal::kUnsupportedType);
    }
    const std::uint64_t limit = gzip_ ? maxWireBodyBytes(settings_) : settings_.maxBodyBytes;
    if (parser_->content_length() && *parser_->content_length() > limit) {
      return refuse(Refusal::kTooLarge);
    }
    parser_->body_limit(limit);
    if (boost::iequals(head[http::field::expect], "100-continue")) {
      continue_.emplace(http::status::continue_, 11);
      http::async_write(stream_, *continue_,
                        beast::bind_front_handler(&Connection::onContinue, self()));
      return;
    }
    readBody();
  }

  // The route of the request, or none after a refusal.
  const Route* route(const BeastRequest& head) {
    const auto found =
        findRoute(listener_->setup.routes, head.method_string(), pathOf(head.target()));
    if (const Route* const* route = std::get_if<const Route*>(&found)) return *route;
    refuse(std::get<Refusal>(found));
    return nullptr;
  }

  void onContinue(SystemError error, std::size_t) {
    if (error) return;
    readBody();
  }

  void readBody() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Connection::onBody, self()));
  }

  void onBody(SystemError error, std::size_t) {
    if (error == http::error::body_limit) {
      return refuse(Refusal::kTooLarge);
    }
    if (malformed(error)) return refuse(Refusal::kBadRequest);
    if (error) return;
    request_ = parser_->release();
    parser_.reset();
    wipeConsumedInput();
    if (gzip_ && !decodeBody()) return;
    closing_ = !request_.keep_alive();
    plain_ = plainRequest(request_);
    request_ = {};
    const std::uint64_t number = ++requests_;
    route_->handler(plain_, peer_, [self = self(), number](HttpAnswer answer, LogFields fields) {
      net::post(self->stream_.get_executor(),
                [self, number, answer = std::move(answer), fields = std::move(fields)]() mutable {
                  self->answer(number, std::move(answer), fields);
                });
    });
    if (route_->deadline.count() > 0) awaitLateAnswer(number);
  }

  // The route's deadline: past it the request is answered without the
  // handler, and the connection does not wait for the handler's work.
  void awaitLateAnswer(std::uint64_t number) {
    if (!lateTimer_) lateTimer_.emplace(stream_.get_executor());
    lateTimer_->expires_after(route_->deadline);
    lateTimer_->async_wait([self = self(), number](SystemError error) {
      if (error || self->answered_ == number) return;
      self->closing_ = true;
      self->answer(number, self->route_->late(), {});
    });
  }

  bool decodeBody() {
    std::string decoded;
    switch (gunzipBody(request_.body(), settings_.maxBodyBytes, decoded)) {
      case GzipOutcome::kTooLarge:
        refuse(Refusal::kTooLarge);
        return false;
      case GzipOutcome::kMalformed:
        refuse(Refusal::kBadRequest);
        return false;
      case GzipOutcome::kDecoded:
        break;
    }
    common::wipe(request_.body());
    request_.body() = std::move(decoded);
    request_.erase(http::field::content_encoding);
    return true;
  }

  // The read buffer held the request, password and all; when nothing of a
  // next request waits in it, its whole storage is wiped.
  void wipeConsumedInput() {
    if (buffer_.size() != 0) return;
    buffer_.clear();
    const auto all = buffer_.prepare(buffer_.capacity());
    common::wipe(all.data(), all.size());
  }

  // Answers request `number` once; a late or second answer is dropped.
  void answer(std::uint64_t number, HttpAnswer answer, const LogFields& fields) {
    if (number != requests_ || answered_ == number) return;
    answered_ = number;
    if (lateTimer_) lateTimer_->cancel();
    common::wipe(plain_.body);
    logRequest(plain_.method, plain_.target, fields, answer.status, route_->logged);
    write(framedResponse(std::move(answer)));
  }

  // Refuses the request being read and closes the connection once the answer
  // is written.
  void refuse(Refusal refusal) {
    closing_ = true;
    refused_ = true;
    HttpAnswer answer = listener_->setup.refusals(refusal);
    answer.status = statusOf(refusal);
    if (refusal == Refusal::kMethodNotAllowed && parser_) {
      answer.set("Allow", allowedMethods(listener_->setup.routes, pathOf(parser_->get().target())));
    }
    BeastResponse response = framedResponse(std::move(answer));
    std::string_view method;
    std::string_view target;
    if (parser_ && parser_->is_header_done()) {
      method = parser_->get().method_string();
      target = parser_->get().target();
    }
    logRequest(method, target, {}, statusOf(refusal));
    write(std::move(response));
  }

  // The line names the path without its query, which may hold an address
  // (a gateway's check asks about one).
  void logRequest(std::string_view method, std::string_view target, const LogFields& fields,
                  int status, bool logged = true) {
    const std::string& name = listener_->setup.name;
    if (logged) {
      listener_->log.write("request", {{"listener", name},
                                       {"source", listener_->log.sourceTag(peer_.address)},
                                       {"method", method},
                                       {"path", pathOf(target)},
                                       {"action", fields.action},
                                       {"emp_no", fields.empNo},
                                       {"outcome", fields.outcome},
                                       {"status", status},
                                       {"error", fields.error}});
    }
    Metrics& metrics = listener_->metrics;
    const std::string code = std::to_string(status);
    metrics.add("gatepass_requests_total",
                {{"listener", name}, {"action", fields.action}, {"status", code}});
    if (!fields.outcome.empty())
      metrics.add("gatepass_logins_total", {{"outcome", fields.outcome}});
    if (status == 429) metrics.add("gatepass_throttled_total", {{"listener", name}});
    if (status == 503) metrics.add("gatepass_busy_total", {{"listener", name}});
  }

  void write(BeastResponse response) {
    // A closed listener's connections end with the answer they owe.
    if (listener_->closed) closing_ = true;
    response.version(11);
    response.keep_alive(!closing_);
    response.prepare_payload();
    // An answer whose status has no body carries no length either (RFC 9110).
    if (response.result() == http::status::no_content) response.erase(http::field::content_length);
    response_.emplace(std::move(response));
    lowest().expires_after(settings_.requestTimeout);
    http::async_write(stream_, *response_,
                      beast::bind_front_handler(&Connection::onWritten, self()));
  }

  void onWritten(SystemError error, std::size_t) {
    response_.reset();
    if (error) return;
    if (closing_) {
      setBusy(false);
      return close();
    }
    plain_ = {};
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
    awaitRequest();
  }

  // Ends the connection after an answer that said so. A client that asked
  // for the close has sent everything: TLS says goodbye properly, waiting a
  // moment for the client's own close. After a refusal the client may still
  // be sending what was refused, so nothing more of it is decrypted: the
  // sending side is shut and the socket drained of a bounded number of bytes
  // until the client closes or the moment passes, so that the answer reaches
  // the client before the reset an unread close would send.
  void close() {
    if constexpr (kTls) {
      if (!refused_) {
        lowest().expires_after(settings_.lingerTimeout);
        stream_.async_shutdown(beast::bind_front_handler(&Connection::onClosed, self()));
        return;
      }
    }
    SystemError ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
    lowest().expires_after(settings_.lingerTimeout);
    buffer_.clear();
    drain(SystemError(), 0);
  }

  void drain(SystemError error, std::size_t count) {
    drained_ += count;
    if (error || drained_ > settings_.maxDrainBytes) return onClosed(error);
    buffer_.consume(buffer_.size());
    lowest().async_read_some(buffer_.prepare(kReadChunk),
                             beast::bind_front_handler(&Connection::drain, self()));
  }

  void onClosed(SystemError) {
    SystemError ignored;
    lowest().socket().close(ignored);
  }

  // The TLS settings current when the connection was accepted: a reload
  // replaces the listener's, never those of a connection already open.
  std::shared_ptr<TlsContext> tls_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<HttpListener::State> listener_;
  const ServerSettings& settings_;
  Peer peer_;
  std::string subject_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::empty_body>> continue_;
  std::optional<BeastResponse> response_;
  BeastRequest request_;
  HttpRequest plain_;  // the request as its handler has it, until answered
  const Route* route_ = nullptr;
  std::uint64_t requests_ = 0;  // the requests read so far; the last is the one in hand
  std::uint64_t answered_ = 0;  // the number of the last request answered
  std::optional<net::steady_timer> lateTimer_;
  // A balancer's connection until its header is read.
  std::optional<ProxyHeaderReader> proxy_;
  // Whether the connection counts against peer_.address's share, or only in
  // all (a balancer's, until its header names the client).
  bool shareCounted_;
  bool gzip_ = false;
  bool closing_ = false;
  bool refused_ = false;
  bool busy_ = false;
  std::size_t drained_ = 0;
};

}  // namespace

void serveConnection(tcp::socket socket, std::shared_ptr<HttpListener::State> listener,
                     std::string source, Arrival arrival) {
  if (listener->setup.tls != nullptr) {
    std::make_shared<Connection<TlsStream>>(std::move(socket), std::move(listener),
                                            std::move(source), arrival)
        ->start();
  } else {
    std::make_shared<Connection<PlainStream>>(std::move(socket), std::move(listener),
                                              std::move(source), arrival)
        ->start();
  }
}

}  // namespace vpnservice
