#include "internal/vpnclient/operator_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vpnclient {
namespace {

// The two answers read from input that is no console, each as its text or
// "error: " and the error's text, and what was written to the output.
struct Answers {
  std::string number;
  std::string password;
  std::string written;
};

std::string textOf(const vpnproto::Result<std::string>& answer) {
  return answer ? *answer : "error: " + answer.error().text;
}

Answers answersFrom(std::string input, std::size_t chunk = SIZE_MAX) {
  common::MemoryInput in(std::move(input), chunk);
  common::MemoryOutput out;
  OperatorInput operatorInput(in);
  Answers answers;
  answers.number = textOf(operatorInput.readEmployeeNumber());
  if (answers.number.starts_with("error: ")) return answers;
  answers.password = textOf(operatorInput.readEmployeePassword(out));
  answers.written = out.text();
  return answers;
}

struct AnswerCase {
  const char* name;
  std::string input;
  std::string number;
  std::string password;
};

TEST(OperatorInput, ReadsTheTwoAnswersFromLines) {
  const std::vector<AnswerCase> cases = {
      {"two lines", "E1024\nsecret\n", "E1024", "secret"},
      {"number trimmed, password kept whole", "  E1024\t\r\n  pass word \r\n", "E1024",
       "  pass word "},
      {"ideographic spaces around the number",
       "\xe3\x80\x80"
       "E1024\xe3\x80\x80\n\n",
       "E1024", ""},
      {"white space only gives an empty number", " \t \nsecret", "", "secret"},
      {"last password line without line feed", "E1\nsecret", "E1", "secret"},
      {"only one line", "E1024\n", "E1024", "error: 未输入员工密码"},
      {"empty input", "", "error: 未输入员工工号", ""},
      {"number line too long", std::string(4096, '1') + "\nsecret\n", "error: 未输入员工工号", ""},
      {"password line too long", "E1\n" + std::string(4096, 'p') + "\n", "E1",
       "error: 未输入员工密码"},
      {"password line of 4095 bytes", "E1\n" + std::string(4095, 'p') + "\n", "E1",
       std::string(4095, 'p')},
  };
  for (const AnswerCase& c : cases) {
    for (std::size_t chunk : {SIZE_MAX, std::size_t{1}}) {
      const Answers answers = answersFrom(c.input, chunk);
      EXPECT_EQ(answers.number, c.number) << c.name;
      EXPECT_EQ(answers.password, c.password) << c.name;
      EXPECT_EQ(answers.written, "") << c.name << ": no line feed without a console";
    }
  }
}

}  // namespace
}  // namespace vpnclient
