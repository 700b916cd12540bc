/*
 * Decodes a Reply by passing the stream to a JsonRecordReader that writes straight into a Reply
 * held beside it. decodeReply runs the whole sequence: feed, end, then a copy of the reply.
 */
#include "internal/vpnproto/reply_decoder.h"

#include "internal/vpnproto/json_binding.h"
#include "internal/vpnproto/record_fields.h"

namespace vpnproto {

// The reader's fields point into reply, so State never moves.
struct ReplyDecoder::State {
  // Declared before reader because members are initialised in this order and reader's fields bind
  // to it.
  Reply reply;
  JsonRecordReader reader{jsonFields(reply)};
};

ReplyDecoder::ReplyDecoder() : state_(std::make_unique<State>()) {}

ReplyDecoder::~ReplyDecoder() = default;

std::size_t ReplyDecoder::feed(std::string_view bytes) { return state_->reader.feed(bytes); }

bool ReplyDecoder::finished() const { return state_->reader.finished(); }

Status ReplyDecoder::end() { return state_->reader.end(); }

const Reply& ReplyDecoder::reply() const { return state_->reply; }

Result<Reply> decodeReply(std::string_view stream) {
  ReplyDecoder decoder;
  decoder.feed(stream);
  if (Status error = decoder.end()) return fail(error->text);
  return decoder.reply();
}

}  // namespace vpnproto
