/*
 * Tests the decoding of replies with one table of inputs, each with the error and the reply it
 * must give. decodeInPieces cuts an input into pieces of a chosen size and records the error, the
 * reply and the bytes used. One test checks the table with whole inputs and through decodeReply,
 * another repeats it with small pieces and expects identical outcomes. The last two look at the
 * bytes after the value and at very deep nesting.
 */
#include "internal/vpnproto/reply_decoder.h"

#include <gtest/gtest.h>

#include <string>

namespace vpnproto {
namespace {

Reply withMessage(std::string message) {
  Reply reply;
  reply.Message = std::move(message);
  return reply;
}

Reply withIP(std::string ip) {
  Reply reply;
  reply.IP = std::move(ip);
  return reply;
}

struct Case {
  std::string_view name;
  std::string input;
  std::string error;  // empty: none
  Reply reply;        // the reply as filled, also after an error
};

Reply messageAndIP() {
  Reply reply = withMessage("m");
  reply.IP = "10.0.0.7";
  return reply;
}

// The matching input names only "os" and "uname" in its device, so the other six device texts stay
// empty. Its unknown "extra" member must leave no trace.
Reply everyField() {
  Reply reply;
  reply.Message = "m", reply.Challenge = "c", reply.IP = "i", reply.EmpNo = "e";
  reply.Name = "n", reply.Department = "d";
  reply.Device.emplace();
  reply.Device->OS = "w";
  reply.Device->Uname = "u";
  return reply;
}

// Offsets in the messages count from zero: in {"message":"a",} the comma is byte 14 and the
// unexpected '}' byte 15. A wrong type does not stop the reading, so members after it are still
// filled, and a later cut-off or syntax error is reported in its place. Null leaves a text as it
// was but removes a device. In the row of raw bytes, each byte outside a well-formed sequence
// turns into one U+FFFD: five before the A, three after it.
const Case kCases[] = {
    {"message then anything", R"({"message":"ok"}{"x" garbage)", "", withMessage("ok")},
    {"null", "null", "", {}},
    {"leading white space", " \t\r\n{\"message\":\"ok\"}", "", withMessage("ok")},
    {"every field",
     R"({"message":"m","challenge":"c","ip":"i","emp_no":"e","name":"n","department":"d",)"
     R"("device":{"os":"w","uname":"u","extra":[]}})",
     "", everyField()},
    {"capital keys", R"({"Message":"m","IP":"10.0.0.7"})", "", messageAndIP()},
    {"long s in a key",
     "{\"me\xC5\xBF\xC5\xBF"
     "age\":\"m\",\"I\\u0050\":\"10.0.0.7\"}",
     "", messageAndIP()},
    {"escaped long s in a key", R"({"MESSAGE":"x","me\u017f\u017Fage":"m","ip":"10.0.0.7"})", "",
     messageAndIP()},
    {"folded key after exact key", R"({"message":"m","Message":"m2"})", "", withMessage("m2")},
    {"later member wins", R"({"message":"a","message":"b"})", "", withMessage("b")},
    {"null keeps a text", R"({"message":"a","message":null})", "", withMessage("a")},
    {"null message", R"({"message":null})", "", {}},
    {"unknown member with nested values",
     R"({"x":[1,{"a":[true,null,"s",-0.5e+3]}],"y":{}})",
     "",
     {}},
    {"unknown key close to a field", R"({"messages":"x","emp-no":"y"})", "", {}},
    {"device null makes it absent", R"({"device":{"os":"w"},"device":null})", "", {}},
    {"escapes and surrogates",
     R"({"message":"\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00|\ud800x|\udc00|\ud800\ud800\udc00"})",
     "",
     withMessage("\"\\/\b\f\n\r\tA\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80|\xEF\xBF\xBDx|"
                 "\xEF\xBF\xBD|\xEF\xBF\xBD\xF0\x90\x80\x80")},
    {"lone high surrogate at the end", R"({"message":"\uD800"})", "", withMessage("\xEF\xBF\xBD")},
    {"raw bytes of no well-formed UTF-8",
     "{\"message\":\"\xFF\xC0\xAF\xE4\xB8\\u0041\xED\xA0\x80\xE4\xB8\xAD\"}", "",
     withMessage("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                 "A"
                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE4\xB8\xAD")},
    {"escaped control characters kept", R"({"message":"\u0000\u001b\u007f"})", "",
     withMessage(std::string("\0\x1b\x7f", 3))},

    {"empty", "", "no JSON value", {}},
    {"only white space", " \r\n\t ", "no JSON value", {}},
    {"cut off", R"({"message":"ok")", "JSON value cut off", withMessage("ok")},
    {"cut off in a string", R"({"message":"o)", "JSON value cut off", {}},
    {"cut off in a literal", "nul", "JSON value cut off", {}},
    {"array", "[]", "the JSON value must be an object or null, not an array", {}},
    {"string", R"("message")", "the JSON value must be an object or null, not a string", {}},
    {"number", "0", "the JSON value must be an object or null, not a number", {}},
    {"true", "true", "the JSON value must be an object or null, not true", {}},
    {"message a number", R"({"message":1,"ip":"10.0.0.7"})",
     "\"message\" must be a string or null, not a number", withIP("10.0.0.7")},
    {"message an object read to its end", R"({"message":{"ip":"x"},"message":"m","ip":"10.0.0.7"})",
     "\"message\" must be a string or null, not an object", messageAndIP()},
    {"device a string",
     R"({"device":"pc"})",
     "\"device\" must be an object or null, not a string",
     {}},
    {"wrong type then cut off", R"({"message":false,"ip":"x")", "JSON value cut off", withIP("x")},
    {"wrong type then syntax error", R"({"message":false,"ip":"x",})",
     "JSON syntax error: unexpected '}' at offset 26", withIP("x")},
    {"byte-order mark",
     "\xEF\xBB\xBF{}",
     "JSON syntax error: unexpected byte 0xEF at offset 0",
     {}},
    {"leading zero", R"({"x":01})", "JSON syntax error: unexpected '1' at offset 6", {}},
    {"trailing comma", R"({"message":"a",})", "JSON syntax error: unexpected '}' at offset 15",
     withMessage("a")},
    {"single quotes", R"({'message':'a'})", "JSON syntax error: unexpected ''' at offset 1", {}},
    {"comment", "/**/{}", "JSON syntax error: unexpected '/' at offset 0", {}},
    {"raw control byte in a string",
     "{\"message\":\"a\tb\"}",
     "JSON syntax error: control byte 0x09 in a string at offset 13",
     {}},
    {"bad escape", R"({"message":"\x41"})", "JSON syntax error: unexpected 'x' at offset 13", {}},
    {"syntax error in a skipped member",
     R"({"x":[1,2,]})",
     "JSON syntax error: unexpected ']' at offset 10",
     {}},
    {"capital literal",
     R"({"message":Null})",
     "JSON syntax error: unexpected 'N' at offset 11",
     {}},
};

// What one decoding run gave. used adds up the bytes taken by all feeds, so comparing two outcomes
// also compares where the reading stopped.
struct Outcome {
  std::string error;
  Reply reply;
  std::size_t used = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Feeds the input in pieces of the given size until the decoder finishes.
Outcome decodeInPieces(std::string_view input, std::size_t pieceSize) {
  ReplyDecoder decoder;
  Outcome outcome;
  // Advancing by pieceSize instead of by the bytes used is enough, because a feed that uses less
  // than its piece must leave the decoder finished, which ends the loop. pieceSize must not be
  // zero.
  for (std::size_t at = 0; at < input.size() && !decoder.finished(); at += pieceSize) {
    // substr shortens the last piece to what is left of the input.
    const std::string_view piece = input.substr(at, pieceSize);
    const std::size_t used = decoder.feed(piece);
    outcome.used += used;
    // The reverse does not hold: a value that ends exactly at the end of a piece uses all of it
    // and is finished too.
    if (used < piece.size()) {
      EXPECT_TRUE(decoder.finished());
    }
  }
  // Also reached when the input is empty and nothing was fed, which is how the "empty" case gets
  // its "no JSON value".
  if (Status error = decoder.end()) outcome.error = error->text;
  outcome.reply = decoder.reply();
  return outcome;
}

TEST(ReplyDecoder, ReadsByTheReplyRules) {
  for (const Case& c : kCases) {
    // The piece is larger than the input, so everything goes in with a single feed.
    const Outcome outcome = decodeInPieces(c.input, c.input.size() + 1);
    EXPECT_EQ(outcome.error, c.error) << c.name;
    // Compared after errors as well, to pin down which members were filled before the failure.
    EXPECT_EQ(outcome.reply, c.reply) << c.name;

    const Result<Reply> decoded = decodeReply(c.input);
    EXPECT_EQ(decoded.has_value() ? "" : decoded.error().text, c.error) << c.name;
    // A failed Result holds no reply to compare, so the partly filled one is checked only through
    // the decoder above.
    if (decoded) {
      EXPECT_EQ(*decoded, c.reply) << c.name;
    }
  }
}

TEST(ReplyDecoder, GivesTheSameResultAndStopsAtTheSameByteInAnyPieces) {
  for (const Case& c : kCases) {
    const Outcome whole = decodeInPieces(c.input, c.input.size() + 1);
    // Pieces of one byte split every escape, literal and multi-byte character; the larger sizes
    // put the cuts at other places.
    for (std::size_t size : {1, 2, 3, 5}) {
      EXPECT_EQ(decodeInPieces(c.input, size), whole) << c.name << ", pieces of " << size;
    }
  }
}

TEST(ReplyDecoder, NeverUsesTheBytesAfterTheValue) {
  const std::string value = R"({"message":"ok"})";
  ReplyDecoder decoder;
  // The first five bytes end inside the key, after {"mes, so the decoder has to carry a half-read
  // key into the next feed.
  EXPECT_EQ(decoder.feed(value.substr(0, 5)), 5u);
  EXPECT_FALSE(decoder.finished());
  // The value has 16 bytes, so 11 remain to be used. The 0xFF after them would be a syntax error
  // if it were looked at.
  EXPECT_EQ(decoder.feed(value.substr(5) + "\xFF not json"), value.size() - 5);
  EXPECT_TRUE(decoder.finished());
  EXPECT_EQ(decoder.end(), std::nullopt);
  EXPECT_EQ(decoder.reply(), withMessage("ok"));
}

TEST(ReplyDecoder, HandlesDeepNestingWithoutRecursion) {
  const std::size_t depth = 16 * 1024;
  const std::string open(depth, '[');
  const std::string closed(depth, ']');

  // The member after the nested arrays must still arrive, which shows that the end of the skipped
  // value was found at the right bracket.
  EXPECT_EQ(decodeReply(R"({"x":)" + open + closed + R"(,"message":"deep"})"), withMessage("deep"));
  // An array left open counts as cut off. The complaint about its type comes only when the array
  // is complete, as in the last check.
  EXPECT_EQ(decodeReply(open), fail("JSON value cut off"));
  EXPECT_EQ(decodeReply(R"({"x":)" + open), fail("JSON value cut off"));
  EXPECT_EQ(decodeReply(open + closed),
            fail("the JSON value must be an object or null, not an array"));
}

}  // namespace
}  // namespace vpnproto
