#include "internal/vpnclient/http_client.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "internal/common/quoted_text.h"
#include "internal/vpnclient/endpoint.h"
#include "internal/vpnclient/environment.h"
#include "internal/vpnclient/http_client_settings.h"
#include "internal/vpnclient/http_transfer.h"
#include "internal/vpnclient/key_pair.h"
#include "internal/vpnclient/tls_settings.h"
#include "internal/vpnclient/trust_store.h"
#include "internal/vpnclient/wiping_allocator.h"
#include "internal/vpnproto/ascii.h"

namespace vpnclient {
namespace {

using vpnproto::Error;
using vpnproto::fail;
using vpnproto::Result;
using vpnproto::Status;

constexpr std::string_view kNotSentTwice =
    "the server closed the connection without an answer; the request is not sent twice";
constexpr std::string_view kHeadersTimedOut =
    "time limit exceeded while awaiting the response headers";

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiFree {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using MultiPtr = std::unique_ptr<CURLM, MultiFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

std::atomic<bool> librariesStarting{false};

// A header value may hold no control character but the tab.
bool validHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

CURLcode onSslContext(CURL*, void* context, void* argument) {
  const auto* settings = static_cast<const TlsSettings*>(argument);
  return applyTlsSettings(static_cast<SSL_CTX*>(context), *settings) ? CURLE_SSL_CERTPROBLEM
                                                                     : CURLE_OK;
}

}  // namespace

struct HttpClient::State {
  // The endpoint as Client checked it, and the parts of each request made
  // from it once.
  UrlReference endpoint;
  std::string url;     // as failure texts name it
  std::string server;  // scheme, host and port: where curl connects
  std::string target;  // the request line's target, as the endpoint writes it
  std::string hostHeader;

  KeyPair keyPair;
  common::X509StorePtr roots;
  std::chrono::milliseconds timeLimit;
  TlsSettings tls;
  MultiPtr multi;  // holds the idle connections
  CurlPtr curl;
  char errorBuffer[CURL_ERROR_SIZE] = "";

  // The handles, made at the first request and after idle connections were
  // closed.
  bool ready() {
    if (curl && multi) return true;
    multi.reset(curl_multi_init());
    curl.reset(curl_easy_init());
    CURL* c = curl.get();
    if (c == nullptr || !multi) return false;
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                         static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3));
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &tls);
    // An idle connection has no time limit of its own: an operator may take
    // minutes over the password, and the login still goes on the connection
    // of the hello.
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, LONG_MAX);
    curl_easy_setopt(c, CURLOPT_MAXLIFETIME_CONN, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_URL, server.c_str());
    curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    return true;
  }
};

bool startLibraries() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    librariesStarting = true;
    // curl would open the file SSLKEYLOGFILE names at its start and write
    // every connection's TLS secrets there, so that variable is gone first.
    forgetEnvironmentVariable("SSLKEYLOGFILE");
    CRYPTO_set_mem_functions(wiping::opensslAllocate, wiping::opensslReallocate,
                             wiping::opensslRelease);
    // OpenSSL without its configuration file: the bundle is the program's
    // only configuration. The TLS error texts are loaded now, as the first
    // context would load them, since checkTlsSettings may need one before.
    started = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS,
                               nullptr) == 1 &&
              curl_global_init_mem(CURL_GLOBAL_DEFAULT, wiping::allocate, wiping::release,
                                   wiping::reallocate, wiping::duplicate,
                                   wiping::allocateZeroed) == CURLE_OK;
  });
  return started;
}

bool librariesStarted() { return librariesStarting; }

std::string requestFailure(std::string_view url, std::string_view cause) {
  return "Post " + common::quotedText(url) + ": " + std::string(cause);
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::~HttpClient() = default;

void HttpClient::closeIdleConnections() {
  state_->curl.reset();
  state_->multi.reset();
}

namespace {

// The header lines of a request, in the order they go out after the request
// line; the empty ones keep curl from adding headers of its own. Fails with
// the request failure text.
Result<SlistPtr> requestHeaders(const std::string& url, const std::string& hostHeader,
                                const PostRequest& request) {
  // Checked whole, then trimmed of blanks at the end only: a line break at
  // the end is as invalid as one inside.
  if (!validHeaderValue(request.userAgent)) {
    return fail(requestFailure(url, "invalid value for header \"User-Agent\""));
  }
  const std::string headers[] = {
      "Host: " + hostHeader,
      "User-Agent: " + std::string(vpnproto::trimBlanks(request.userAgent)),
      "Content-Length: " + std::to_string(request.body.size()),
      "Content-Type: " + request.contentType,
      "Accept-Encoding: gzip",
      "Accept:",
      "Expect:",
  };
  SlistPtr list;
  for (const std::string& header : headers) {
    curl_slist* longer = curl_slist_append(list.get(), header.c_str());
    if (longer == nullptr) return fail(requestFailure(url, "out of memory"));
    if (!list) list.reset(longer);
  }
  return list;
}

Posted classify(const Transfer& transfer, CURLcode code, const char* errorBuffer) {
  if (transfer.refusal) return {transfer.refusal, 0, std::nullopt};
  if (!transfer.headersDone) {
    std::string cause;
    if (code == CURLE_OPERATION_TIMEDOUT) {
      cause = kHeadersTimedOut;
    } else if (code == CURLE_SEND_FAIL_REWIND) {
      cause = kNotSentTwice;
    } else {
      cause = curlError(code == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : code, errorBuffer);
    }
    return {Error{requestFailure(transfer.url, cause)}, 0, std::nullopt};
  }
  Posted posted{std::nullopt, transfer.status, transfer.bodyFailure};
  const bool stoppedOnPurpose = transfer.stopped && code == CURLE_WRITE_ERROR;
  if (!posted.bodyFailure && code != CURLE_OK && !stoppedOnPurpose) {
    posted.bodyFailure = Error{curlError(code, errorBuffer)};
  }
  return posted;
}

}  // namespace

Posted HttpClient::post(const PostRequest& request, const BodySink& sink) {
  State& s = *state_;
  Result<SlistPtr> headers = requestHeaders(s.url, s.hostHeader, request);
  if (!headers) return {headers.error(), 0, std::nullopt};
  if (!s.ready()) {
    return {Error{requestFailure(s.url, "cannot start a transfer")}, 0, std::nullopt};
  }

  CURL* curl = s.curl.get();
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  s.errorBuffer[0] = '\0';
  Transfer transfer;
  transfer.url = s.url;
  transfer.body = request.body;
  transfer.sink = &sink;
  transfer.bodyLimit = request.bodyLimit;
  const CURLcode code = runTransfer(s.multi.get(), curl, transfer);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

  return classify(transfer, code, s.errorBuffer);
}

Result<std::unique_ptr<HttpClient>> makeClient(const vpnproto::Bundle& bundle,
                                               std::chrono::milliseconds timeLimit) {
  const Result<UrlReference> endpoint = checkEndpoint(bundle.Endpoint);
  if (!endpoint) return std::unexpected(endpoint.error());
  // Before the first key is read: OpenSSL's first use would otherwise load
  // its configuration file, and allocate before it has our allocators.
  if (!startLibraries()) return fail("the TLS and HTTP libraries could not be initialised");
  Result<KeyPair> keyPair = loadKeyPair(bundle.Cert, bundle.Key);
  if (!keyPair) return std::unexpected(keyPair.error());

  auto state = std::make_unique<HttpClient::State>();
  const UrlReference& checked = state->endpoint = *endpoint;
  state->url = urlText(checked);
  state->server =
      "https://" + checked.host + (checked.port.empty() ? "" : ":" + checked.port) + "/";
  state->target = requestTarget(checked);
  state->hostHeader = hostHeader(checked);
  state->keyPair = std::move(*keyPair);
  state->timeLimit = timeLimit;
  state->tls.keyPair = &state->keyPair;
  state->tls.host = hostName(checked);
  state->tls.hostIsAddress = hostIsAddress(checked);
  Result<common::X509StorePtr> roots = trustRoots(bundle.ServerCA);
  if (!roots) return std::unexpected(roots.error());
  state->roots = std::move(*roots);
  state->tls.roots = state->roots.get();
  state->tls.systemTrust = bundle.ServerCA.empty();
  // The TLS settings are applied to each connection's context later;
  // checking them now makes a fault show before anything is sent.
  if (Status failed = checkTlsSettings(state->tls)) return std::unexpected(*failed);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(state)));
}

Result<std::unique_ptr<HttpClient>> Client(const vpnproto::Bundle& bundle) {
  return makeClient(bundle, requestTimeLimit());
}

}  // namespace vpnclient
