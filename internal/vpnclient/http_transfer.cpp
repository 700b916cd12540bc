#include "internal/vpnclient/http_transfer.h"

#include <algorithm>
#include <cstring>

#include "internal/common/quoted_text.h"
#include "internal/common/terminal_text.h"
#include "internal/vpnclient/endpoint.h"
#include "internal/vpnproto/ascii.h"

namespace vpnclient {
namespace {

using vpnproto::Error;
using vpnproto::Status;

constexpr std::string_view kRedirectRefused = "准入端点不允许重定向";

// How long one wait for the network lasts at most; curl shortens it to its
// own timers, the request's time limit among them.
constexpr int kPollMilliseconds = 1000;

// How many times the end of a body already at hand is looked for once the
// reader is done: each look takes whatever has arrived, without waiting.
constexpr int kLooksForTheEnd = 16;

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header line without its line end and the blanks around its value.
std::string_view headerValue(std::string_view line, std::size_t nameLength) {
  line.remove_prefix(nameLength);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return vpnproto::trimBlanks(line);
}

bool hasName(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && curl_strnequal(line.data(), name.data(), name.size());
}

void startAnswer(Transfer& t) {
  t.sawLocation = false;
  t.location.clear();
  t.contentEncodings = 0;
  t.gzipCoding = false;
}

// Ends the headers of an answer: a redirect is refused here, before any of
// its body is read, so that nothing reaches the redirect's target.
bool endHeaders(Transfer& t, CURL* curl) {
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status / 100 == 1) return true;
  if (isRedirect(t.status) && !t.location.empty()) {
    const auto target = parseUrlReference(t.location);
    t.refusal = target ? Error{requestFailure(t.location, kRedirectRefused)}
                       : Error{requestFailure(t.url, "failed to parse Location header " +
                                                         common::quotedText(t.location) + ": " +
                                                         target.error().text)};
    return false;
  }
  t.headersDone = true;
  // Only a body in the one coding asked for is decoded; any other reaches
  // the reader as it came.
  t.gzipBody = t.contentEncodings == 1 && t.gzipCoding;
  return true;
}

struct Handles {
  Transfer* transfer;
  CURL* curl;
};

size_t onHeader(char* data, size_t, size_t length, void* argument) {
  auto* handles = static_cast<Handles*>(argument);
  Transfer& t = *handles->transfer;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    startAnswer(t);
  } else if (line == "\r\n" || line == "\n") {
    if (!endHeaders(t, handles->curl)) return 0;
  } else if (hasName(line, "location:")) {
    if (!t.sawLocation) t.location = headerValue(line, 9);
    t.sawLocation = true;
  } else if (hasName(line, "content-encoding:")) {
    ++t.contentEncodings;
    const std::string_view coding = headerValue(line, 17);
    t.gzipCoding = coding.size() == 4 && curl_strnequal(coding.data(), "gzip", 4);
  }
  return length;
}

// Hands decoded bytes to the reader, never more than the limit in all;
// false once the reader wants no more or the limit is reached.
bool deliver(Transfer& t, std::string_view piece) {
  piece = piece.substr(0, t.bodyLimit - t.delivered);
  t.delivered += piece.size();
  if (!(*t.sink)(piece)) {
    t.readerDone = true;
    return false;
  }
  if (t.delivered == t.bodyLimit) {
    t.limitReached = true;
    return false;
  }
  return true;
}

size_t onBody(char* data, size_t, size_t length, void* argument) {
  Transfer& t = *static_cast<Handles*>(argument)->transfer;
  t.received += length;
  const std::string_view bytes(data, length);
  if (!t.readerDone) {
    if (!t.gzipBody) {
      deliver(t, bytes);
    } else {
      if (!t.gzip) t.gzip = std::make_unique<GzipStream>();
      t.bodyFailure =
          t.gzip->feed(bytes, [&t](std::string_view piece) { return deliver(t, piece); });
      if (t.bodyFailure) return 0;
    }
  }
  // A reader that wants more than the limit gets no more. Past a reader
  // that is done, the rest is taken only within the limit.
  if ((t.limitReached && !t.readerDone) || (t.readerDone && t.received > t.bodyLimit)) {
    t.stopped = true;
    return 0;
  }
  return length;
}

size_t onRead(char* buffer, size_t size, size_t count, void* argument) {
  Transfer& t = *static_cast<Handles*>(argument)->transfer;
  const std::size_t length = std::min(size * count, t.body.size() - t.bodySent);
  std::memcpy(buffer, t.body.data() + t.bodySent, length);
  t.bodySent += length;
  return length;
}

// The body is handed out once: curl, which asks to go back to its start only
// to send the request again after some of it was written, is refused.
int onSeek(void*, curl_off_t, int) { return CURL_SEEKFUNC_CANTSEEK; }

// Drives the transfer until curl has finished it, or until the reader is done
// and the rest of the body is not already at hand. True when curl finished.
bool drive(CURLM* multi, const Transfer& t) {
  for (int looks = 0;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return false;
    if (running == 0) return true;
    if (t.readerDone) {
      int ready = 0;
      if (++looks > kLooksForTheEnd || curl_multi_wait(multi, nullptr, 0, 0, &ready) != CURLM_OK ||
          ready == 0) {
        return false;
      }
    } else if (curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) {
      return false;
    }
  }
}

}  // namespace

CURLcode runTransfer(CURLM* multi, CURL* curl, Transfer& transfer) {
  Handles handles{&transfer, curl};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &handles);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &handles);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
  curl_easy_setopt(curl, CURLOPT_READDATA, &handles);
  curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, onSeek);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, &handles);
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;

  CURLcode result = CURLE_OK;
  if (drive(multi, transfer)) {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        result = message->data.result;
      }
    }
  } else if (!transfer.readerDone) {
    result = CURLE_FAILED_INIT;
  }
  // A transfer that did not finish takes its connection with it.
  curl_multi_remove_handle(multi, curl);
  for (CURLoption option :
       {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_READDATA, CURLOPT_SEEKDATA}) {
    curl_easy_setopt(curl, option, nullptr);
  }
  return result;
}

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
  std::string line = prefix + common::terminalText(text);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace vpnclient
