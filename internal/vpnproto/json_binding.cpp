#include "internal/vpnproto/json_binding.h"

#include <utility>

#include "internal/vpnproto/case_fold.h"

namespace vpnproto {

namespace {
bool isContainer(JsonKind kind) { return kind == JsonKind::Array || kind == JsonKind::Object; }
}  // namespace

JsonField textField(std::string_view key, std::string& text) {
  JsonField field;
  field.key = key;
  field.text = &text;
  return field;
}

JsonField objectField(std::string_view key, std::function<JsonFields()> open,
                      std::function<void()> clear) {
  JsonField field;
  field.key = key;
  field.open = std::move(open);
  field.clear = std::move(clear);
  return field;
}

std::size_t matchField(const JsonFields& fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].key == key) return i;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (equalFold(fields[i].key, key)) return i;
  }
  return fields.size();
}

JsonRecordReader::Binder::Binder(JsonFields fields)
    : top_(objectField({}, [fields = std::move(fields)] { return fields; })) {}

void JsonRecordReader::Binder::value(JsonKind kind, std::string_view text) {
  if (skipping_ > 0) {
    if (isContainer(kind)) ++skipping_;
    return;
  }
  const JsonField* field = &top_;
  if (!frames_.empty()) {
    const Frame& frame = frames_.back();
    if (frame.member == frame.fields.size()) return skip(kind);
    field = &frame.fields[frame.member];
  }

  if (kind == JsonKind::Null) {
    if (field->clear) field->clear();
  } else if (field->text != nullptr && kind == JsonKind::String) {
    field->text->assign(text);
  } else if (field->open && kind == JsonKind::Object) {
    JsonFields fields = field->open();
    const std::size_t none = fields.size();
    frames_.push_back(Frame{std::move(fields), none});
  } else {
    typeError(*field, kind);
    skip(kind);
  }
}

void JsonRecordReader::Binder::key(std::string_view key) {
  if (skipping_ > 0) return;
  Frame& frame = frames_.back();
  frame.member = matchField(frame.fields, key);
}

void JsonRecordReader::Binder::close() {
  if (skipping_ > 0) {
    --skipping_;
  } else {
    frames_.pop_back();
  }
}

void JsonRecordReader::Binder::skip(JsonKind kind) {
  if (isContainer(kind)) skipping_ = 1;
}

void JsonRecordReader::Binder::typeError(const JsonField& field, JsonKind kind) {
  if (error_) return;
  const std::string_view wanted = field.text != nullptr ? "a string" : "an object";
  const std::string where =
      field.key.empty() ? "the JSON value" : "\"" + std::string(field.key) + "\"";
  error_ = Error{where + " must be " + std::string(wanted) + " or null, not " +
                 std::string(jsonKindName(kind))};
}

JsonRecordReader::JsonRecordReader(JsonFields fields)
    : binder_(std::move(fields)), reader_(binder_) {}

std::size_t JsonRecordReader::feed(std::string_view bytes) { return reader_.feed(bytes); }

bool JsonRecordReader::finished() const { return reader_.finished(); }

Status JsonRecordReader::end() {
  if (Status error = reader_.end()) return error;
  return binder_.error();
}

}  // namespace vpnproto
