// OperatorInput reads the operator's two answers from the dialogue's input:
// the employee number as a trimmed line, and the password either hidden on
// a console or as the next line, untouched. One LineReader serves both
// answers, so bytes it read ahead of the employee number are still there for
// the password line. Nothing is read twice and nothing is retried.
#pragma once

#include <string>

#include "internal/common/line_reader.h"
#include "internal/common/streams.h"
#include "internal/vpnproto/error.h"

namespace vpnclient {

class OperatorInput {
 public:
  // Reads nothing yet.
  explicit OperatorInput(common::Input& in);

  // The next line without white space at either end; may be empty.
  // Error "未输入员工工号" when there is no line.
  vpnproto::Result<std::string> readEmployeeNumber();

  // On a console: the hidden entry, then one line feed written to out,
  // whatever the outcome; its error unchanged. Otherwise the next line as
  // it is, or the error "未输入员工密码". The caller wipes the password.
  vpnproto::Result<std::string> readEmployeePassword(common::Output& out);

 private:
  common::Input& in_;
  common::LineReader lines_;
};

}  // namespace vpnclient
