// JsonRecordReader fills a record from the first JSON value of a byte stream
// that arrives in pieces, through a table of the record's fields: JsonFields.
// The value must be an object, whose members go to the fields, or null, which
// leaves the record as it was; anything else is an error.
//
// A member's key matches the field whose key equals it, else the first field
// whose key equals it under simple case folding (case_fold.h); a member that
// matches no field is skipped, its syntax still checked. A text field takes a
// string; null leaves it unchanged. An object field takes an object, whose
// members go to the fields that open() gives; null calls clear(), if any. Of
// two members for one field the later wins. A value of another type is not
// stored: reading goes on to the end of the whole value and end() reports the
// first such error; a syntax error or a value cut off is reported before it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/vpnproto/error.h"
#include "internal/vpnproto/json_reader.h"

namespace vpnproto {

struct JsonField;
using JsonFields = std::vector<JsonField>;

struct JsonField {
  std::string_view key;
  std::string* text = nullptr;       // a text field: where a string goes
  std::function<JsonFields()> open;  // an object field: its members' fields
  std::function<void()> clear;       // an object field: what null does
};

JsonField textField(std::string_view key, std::string& text);
JsonField objectField(std::string_view key, std::function<JsonFields()> open,
                      std::function<void()> clear = {});

// The index of the field a member's key matches, or fields.size() for none.
std::size_t matchField(const JsonFields& fields, std::string_view key);

class JsonRecordReader {
 public:
  // The fields must stay valid while the reader reads.
  explicit JsonRecordReader(JsonFields fields);
  JsonRecordReader(const JsonRecordReader&) = delete;
  JsonRecordReader& operator=(const JsonRecordReader&) = delete;

  // As JsonReader: returns how many bytes were used.
  std::size_t feed(std::string_view bytes);
  bool finished() const;
  Status end();

 private:
  class Binder : public JsonHandler {
   public:
    explicit Binder(JsonFields fields);
    void value(JsonKind kind, std::string_view text) override;
    void key(std::string_view key) override;
    void close() override;
    const Status& error() const { return error_; }

   private:
    struct Frame {
      JsonFields fields;
      std::size_t member = 0;  // the field of the member being read
    };
    void skip(JsonKind kind);
    void typeError(const JsonField& field, JsonKind kind);

    JsonField top_;
    std::vector<Frame> frames_;  // the objects being filled, outermost first
    std::size_t skipping_ = 0;   // depth inside a value that is skipped
    Status error_;
  };

  Binder binder_;
  JsonReader reader_;
};

}  // namespace vpnproto
