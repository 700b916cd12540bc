// The listener's plain terms (http_message.h) in Beast's: the request a
// handler gets from the one Beast parsed, and the response Beast writes
// from a handler's answer, whose body may be shared with other answers and
// is then written from where it is. Only the network side's sources include
// this.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "internal/vpnservice/http/http_message.h"

namespace vpnservice {

// An answer's body as Beast writes it: a text of its own, or one shared
// with other answers (HttpAnswer::sharedBody), written from where it is, so
// that many readers of one summary hold one copy of it between them.
struct AnswerBody {
  struct value_type {
    std::string own;
    std::shared_ptr<const std::string> shared;
    std::string_view text() const { return shared ? std::string_view(*shared) : own; }
  };

  static std::uint64_t size(const value_type& body) { return body.text().size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}
    void init(boost::system::error_code& error) { error = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& error) {
      error = {};
      const std::string_view text = body_.text();
      return {{boost::asio::const_buffer(text.data(), text.size()), false}};
    }

   private:
    const value_type& body_;
  };
};

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<AnswerBody>;

// A request target's path: the target without its query.
inline std::string_view pathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

// The request as handlers see it; the body is moved, not copied.
HttpRequest plainRequest(BeastRequest& request);

// The answer as Beast writes it, before the listener's framing (version,
// keep-alive, length).
BeastResponse framedResponse(HttpAnswer answer);

}  // namespace vpnservice
