#include "internal/vpnservice/records/sign_in_body.h"

#include "internal/common/secret.h"
#include "internal/vpnproto/case_fold.h"
#include "internal/vpnproto/json_reader.h"
#include "internal/vpnproto/utf8.h"
#include "internal/vpnservice/http/percent_decoding.h"

namespace vpnservice {

namespace {

// Puts a member's value in its field: the field must be known and still
// unset.
vpnproto::Status setField(SignInFields& fields, std::string_view name, bool (&seen)[2],
                          std::string& value) {
  // The index also picks the entry in seen: 0 for the employee number, 1 for the password. Names
  // must match exactly, so "Emp_No" is unknown.
  const int which = name == "emp_no" ? 0 : name == "password" ? 1 : -1;
  if (which < 0) return vpnproto::Error{"unknown member \"" + std::string(name) + "\""};
  if (seen[which]) return vpnproto::Error{"\"" + std::string(name) + "\" given twice"};
  seen[which] = true;
  std::string& field = which == 0 ? fields.empNo : fields.password;
  // Swapping hands the text over and leaves the field's former, empty content in value. On the
  // error returns above, value still holds the text, and the callers wipe it.
  field.swap(value);
  return std::nullopt;
}

vpnproto::Status readForm(std::string_view body, SignInFields& fields) {
  bool seen[2] = {false, false};
  while (true) {
    const std::size_t end = body.find('&');
    const std::string_view pair = body.substr(0, end);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return vpnproto::Error{"a form member without '='"};
    std::string name, value;
    common::WipeOnExit wipeValue(value);
    if (!percentDecode(pair.substr(0, equals), name, PlusSign::kSpace) ||
        !percentDecode(pair.substr(equals + 1), value, PlusSign::kSpace)) {
      return vpnproto::Error{"a bad percent escape in the form"};
    }
    if (vpnproto::Status error = setField(fields, name, seen, value)) return error;
    if (end == std::string_view::npos) break;
    body.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Takes a flat JSON object of string members and nothing else.
class FlatObject : public vpnproto::JsonHandler {
 public:
  explicit FlatObject(SignInFields& fields) : fields_(fields) {}
  ~FlatObject() override { common::wipe(value_); }

  void value(vpnproto::JsonKind kind, std::string_view text) override {
    // The first error is kept and what follows is ignored, so the report names the earliest
    // problem.
    if (error_) return;
    // The first value must be the object itself. After that only strings are accepted, so a nested
    // object or array is refused as soon as it opens and depth needs no further count.
    if (depth_ == 0) {
      if (kind != vpnproto::JsonKind::Object) error_ = vpnproto::Error{"not a JSON object"};
      depth_ = 1;
    } else if (kind != vpnproto::JsonKind::String) {
      error_ = vpnproto::Error{"\"" + key_ + "\" must be a string"};
    } else {
      value_.assign(text);
      error_ = setField(fields_, key_, seen_, value_);
      // Clears the text that remains when setField refused the member.
      common::wipe(value_);
    }
  }
  void key(std::string_view key) override { key_.assign(key); }
  void close() override {}

  const vpnproto::Status& error() const { return error_; }

 private:
  SignInFields& fields_;
  bool seen_[2] = {false, false};
  int depth_ = 0;
  std::string key_;
  std::string value_;
  vpnproto::Status error_;
};

vpnproto::Status readJson(std::string_view body, SignInFields& fields) {
  FlatObject object(fields);
  vpnproto::JsonReader reader(object);
  // feed tells how much of the body it took; what is left may only be white space. In {"a":"b"} {}
  // the second object is left over and the body is refused.
  const std::string_view rest = body.substr(reader.feed(body));
  // Broken or unfinished JSON is reported ahead of an error about the members.
  if (vpnproto::Status error = reader.end()) return error;
  if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    return vpnproto::Error{"more after the JSON object"};
  }
  return object.error();
}

bool wellFormed(std::string_view text) {
  while (!text.empty()) {
    const vpnproto::Utf8Char c = vpnproto::decodeUtf8(text);
    // A length of 0 marks bytes that cannot be decoded, and returning here also keeps the loop
    // from standing still. Control characters, including line breaks and DEL, are refused.
    if (c.length == 0 || c.codePoint < 0x20 || c.codePoint == 0x7F) return false;
    text.remove_prefix(c.length);
  }
  return true;
}

}  // namespace

std::optional<SignInBodyKind> signInBodyKind(std::string_view contentType) {
  const std::string_view type = contentType.substr(0, contentType.find(';'));
  // Trims blanks left before the ';': "application/json ; charset=utf-8" is cut to
  // "application/json ", then to "application/json". If nothing but blanks remains, npos + 1 wraps
  // to 0 and the result is empty.
  const std::string_view trimmed = type.substr(0, type.find_last_not_of(" \t") + 1);
  if (vpnproto::equalFold(trimmed, "application/x-www-form-urlencoded")) {
    return SignInBodyKind::kForm;
  }
  if (vpnproto::equalFold(trimmed, "application/json")) return SignInBodyKind::kJson;
  return std::nullopt;
}

vpnproto::Result<SignInFields> readSignInBody(SignInBodyKind kind, std::string_view body) {
  SignInFields fields;
  vpnproto::Status error =
      kind == SignInBodyKind::kForm ? readForm(body, fields) : readJson(body, fields);
  // Each check runs only while there is no error, so the first one found is reported.
  if (!error && (fields.empNo.empty() || fields.password.empty())) {
    error = vpnproto::Error{"both the employee number and the password are needed"};
  }
  // The limit is in bytes, not characters: a Chinese character usually takes three of the 64.
  if (!error && (fields.empNo.size() > kMaxEmpNoBytes || !wellFormed(fields.empNo))) {
    error = vpnproto::Error{"not an employee number"};
  }
  // A password is checked for length only; its bytes may be anything.
  if (!error && fields.password.size() > kMaxPasswordBytes) {
    error = vpnproto::Error{"the password is too long"};
  }
  if (error) {
    // A failed read may already have filled the password, for instance when a later member was
    // refused.
    common::wipe(fields.password);
    return std::unexpected(*error);
  }
  return fields;
}

}  // namespace vpnservice
