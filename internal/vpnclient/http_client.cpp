#include "internal/vpnclient/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <atomic>
#include <mutex>

#include "internal/vpnclient/environment.h"
#include "internal/vpnclient/http_client_settings.h"
#include "internal/vpnclient/key_pair.h"
#include "internal/vpnclient/quoted_text.h"
#include "internal/vpnclient/terminal_text.h"
#include "internal/vpnclient/tls_settings.h"
#include "internal/vpnclient/trust_store.h"

namespace vpnclient {
namespace {

using vpnproto::Error;
using vpnproto::fail;
using vpnproto::Result;
using vpnproto::Status;

constexpr std::string_view kRedirectRefused = "准入端点不允许重定向";

struct CurlFree {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlPtr = std::unique_ptr<CURL, CurlFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// curl's own words for a failure, one line without control characters: its
// text may quote what the server sent.
std::string curlError(CURLcode code, const char* errorBuffer) {
  std::string_view text = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  // OpenSSL's queued errors come as "OpenSSL/<version>: error:<code>:<library>::<reason>",
  // alone or after the name of the call that met them ("OpenSSL SSL_read: ",
  // with ", errno <n>" after: a TLS 1.3 server refuses the client's
  // certificate once the client has finished its handshake). The reason is
  // what tells the operator something.
  std::string prefix;
  if (const std::size_t library = text.find("OpenSSL/");
      library == 0 || (library != std::string_view::npos && text.starts_with("OpenSSL SSL_"))) {
    if (const std::size_t reason = text.find("::", library); reason != std::string_view::npos) {
      prefix = "TLS handshake failed: ";
      text.remove_prefix(reason + 2);
      if (const std::size_t errnoPart = text.rfind(", errno ");
          errnoPart != std::string_view::npos) {
        text = text.substr(0, errnoPart);
      }
    }
  }
  std::string line = prefix + terminalText(text);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// OpenSSL without its configuration file (the bundle is the program's only
// configuration), then curl; once, and only when a client is made. curl would
// open the file SSLKEYLOGFILE names at its start and write every connection's
// TLS secrets there, so that variable is gone before curl starts.
std::atomic<bool> librariesInitialised{false};

bool initialiseLibraries() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    librariesInitialised = true;
    forgetEnvironmentVariable("SSLKEYLOGFILE");
    ready = OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1 &&
            curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  });
  return ready;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// A header value may hold no control character but the tab.
bool validHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// What one request collects while curl runs it.
struct Transfer {
  CURL* curl = nullptr;
  std::string url;  // as the failure texts show it
  const HttpClient::BodySink* sink = nullptr;
  bool headersDone = false;
  bool sawLocation = false;
  std::string location;
  Status refusal;  // a redirect, refused
  bool readerDone = false;
};

bool bodyComplete(CURL* curl) {
  curl_off_t declared = -1;
  curl_off_t received = 0;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
  return declared >= 0 && received >= declared;
}

// Refuses a redirect as soon as its headers are complete, before any of its
// body is read, so that nothing reaches the redirect's target.
size_t onHeader(char* data, size_t, size_t length, void* argument) {
  auto* transfer = static_cast<Transfer*>(argument);
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer->sawLocation = false;
    transfer->location.clear();
    return length;
  }
  if (trimmed(line).empty()) {
    long status = 0;
    curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status / 100 == 1) return length;
    if (isRedirect(status) && !transfer->location.empty()) {
      const auto target = parseUrlReference(transfer->location);
      transfer->refusal =
          target ? Error{requestFailure(transfer->location, kRedirectRefused)}
                 : Error{requestFailure(transfer->url, "failed to parse Location header " +
                                                           quotedText(transfer->location) + ": " +
                                                           target.error().text)};
      return 0;
    }
    transfer->headersDone = true;
    return length;
  }
  constexpr std::string_view kLocation = "location:";
  if (!transfer->sawLocation && line.size() >= kLocation.size() &&
      curl_strnequal(line.data(), kLocation.data(), kLocation.size())) {
    transfer->sawLocation = true;
    transfer->location = trimmed(line.substr(kLocation.size()));
  }
  return length;
}

// Once the reader has what it wants the transfer stops, unless the body has
// already arrived whole: then the connection stays fit for the next request.
size_t onBody(char* data, size_t, size_t length, void* argument) {
  auto* transfer = static_cast<Transfer*>(argument);
  if (!transfer->readerDone && !(*transfer->sink)(std::string_view(data, length))) {
    transfer->readerDone = true;
  }
  if (transfer->readerDone && !bodyComplete(transfer->curl)) return 0;
  return length;
}

CURLcode onSslContext(CURL*, void* context, void* argument) {
  const auto* settings = static_cast<const TlsSettings*>(argument);
  return applyTlsSettings(static_cast<SSL_CTX*>(context), *settings) ? CURLE_SSL_CERTPROBLEM
                                                                     : CURLE_OK;
}

}  // namespace

struct HttpClient::State {
  KeyPair keyPair;
  X509StorePtr roots;
  std::chrono::milliseconds timeLimit;
  TlsSettings tls;
  CurlPtr curl;  // made at the first request; holds the idle connections
  char errorBuffer[CURL_ERROR_SIZE] = "";

  CURL* handle() {
    if (curl) return curl.get();
    curl.reset(curl_easy_init());
    CURL* c = curl.get();
    if (c == nullptr) return nullptr;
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
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 2L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count()));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    return c;
  }
};

bool librariesStarted() { return librariesInitialised; }

std::string requestFailure(std::string_view url, std::string_view cause) {
  return "Post " + quotedText(url) + ": " + std::string(cause);
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::~HttpClient() = default;

void HttpClient::closeIdleConnections() { state_->curl.reset(); }

Posted HttpClient::post(const UrlReference& endpoint, const PostRequest& request,
                        const BodySink& sink) {
  const auto failed = [](std::string text) {
    return Posted{Error{std::move(text)}, 0, std::nullopt};
  };
  Transfer transfer;
  transfer.url = urlText(endpoint);
  transfer.sink = &sink;
  const std::string_view userAgent = trimmed(request.userAgent);
  if (!validHeaderValue(userAgent)) {
    return failed(requestFailure(transfer.url, "invalid value for header \"User-Agent\""));
  }
  CURL* curl = state_->handle();
  if (curl == nullptr) return failed(requestFailure(transfer.url, "cannot start a transfer"));
  transfer.curl = curl;
  state_->tls.host = hostName(endpoint);
  state_->tls.hostIsAddress = hostIsAddress(endpoint);

  // curl writes the request line and then these in order; the empty ones
  // keep curl from adding headers of its own.
  const std::string headers[] = {
      "Host: " + hostHeader(endpoint),
      "User-Agent: " + std::string(userAgent),
      "Content-Length: " + std::to_string(request.body.size()),
      "Content-Type: " + request.contentType,
      "Accept-Encoding: gzip",
      "Accept:",
      "Expect:",
  };
  SlistPtr list;
  for (const std::string& header : headers) {
    curl_slist* longer = curl_slist_append(list.get(), header.c_str());
    if (longer == nullptr) return failed(requestFailure(transfer.url, "out of memory"));
    if (!list) list.reset(longer);
  }
  const std::string server =
      "https://" + endpoint.host + (endpoint.port.empty() ? "" : ":" + endpoint.port) + "/";
  const std::string target = requestTarget(endpoint);
  curl_easy_setopt(curl, CURLOPT_URL, server.c_str());
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, target.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  state_->errorBuffer[0] = '\0';

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

  Posted posted;
  if (transfer.refusal) {
    posted.failure = transfer.refusal;
    return posted;
  }
  if (!transfer.headersDone) {
    const std::string cause =
        code == CURLE_OPERATION_TIMEDOUT
            ? "time limit exceeded while awaiting the response headers"
            : curlError(code == CURLE_OK ? CURLE_WEIRD_SERVER_REPLY : code, state_->errorBuffer);
    posted.failure = Error{requestFailure(transfer.url, cause)};
    return posted;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &posted.status);
  const bool stoppedByReader = transfer.readerDone && code == CURLE_WRITE_ERROR;
  if (code != CURLE_OK && !stoppedByReader) {
    posted.bodyFailure = Error{curlError(code, state_->errorBuffer)};
  }
  return posted;
}

Result<std::unique_ptr<HttpClient>> makeClient(const vpnproto::Bundle& bundle,
                                               std::chrono::milliseconds timeLimit) {
  const Result<UrlReference> endpoint = checkEndpoint(bundle.Endpoint);
  if (!endpoint) return std::unexpected(endpoint.error());
  // Before the first key is read: OpenSSL's first use would otherwise load
  // its configuration file.
  if (!initialiseLibraries()) return fail("the TLS and HTTP libraries could not be initialised");
  Result<KeyPair> keyPair = loadKeyPair(bundle.Cert, bundle.Key);
  if (!keyPair) return std::unexpected(keyPair.error());

  auto state = std::make_unique<HttpClient::State>();
  state->keyPair = std::move(*keyPair);
  state->timeLimit = timeLimit;
  state->tls.keyPair = &state->keyPair;
  state->tls.host = hostName(*endpoint);
  state->tls.hostIsAddress = hostIsAddress(*endpoint);
  Result<X509StorePtr> roots = trustRoots(bundle.ServerCA);
  if (!roots) return std::unexpected(roots.error());
  state->roots = std::move(*roots);
  state->tls.roots = state->roots.get();
  state->tls.systemTrust = bundle.ServerCA.empty();
  // The TLS settings are applied to each connection's context later; trying
  // them once now makes a fault show before anything is sent.
  SslCtxPtr probe(SSL_CTX_new(TLS_client_method()));
  if (!probe) return fail(opensslError("making a TLS context"));
  if (Status failed = applyTlsSettings(probe.get(), state->tls)) return std::unexpected(*failed);
  return std::unique_ptr<HttpClient>(new HttpClient(std::move(state)));
}

Result<std::unique_ptr<HttpClient>> Client(const vpnproto::Bundle& bundle) {
  return makeClient(bundle, requestTimeLimit());
}

}  // namespace vpnclient
