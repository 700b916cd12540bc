/*
 * Checks the sign-in reader through its two public functions, using tables of bodies with the
 * expected fields or the exact error text. The accepted bodies show what decoding yields, and the
 * refused ones mostly differ from a good body in a single point. Since error texts are compared
 * literally, rewording one in the reader means changing it here.
 */
#include "internal/vpnservice/records/sign_in_body.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

// Letter case, parameters and a blank before the ';' make no difference; an empty type is as
// unknown as a foreign one.
TEST(SignInBody, KnowsFormsAndJsonByContentType) {
  EXPECT_EQ(signInBodyKind("application/x-www-form-urlencoded;charset=UTF-8"),
            SignInBodyKind::kForm);
  EXPECT_EQ(signInBodyKind("Application/JSON"), SignInBodyKind::kJson);
  EXPECT_EQ(signInBodyKind("application/json ; charset=utf-8"), SignInBodyKind::kJson);
  EXPECT_EQ(signInBodyKind("text/plain"), std::nullopt);
  EXPECT_EQ(signInBodyKind("multipart/form-data; boundary=x"), std::nullopt);
  EXPECT_EQ(signInBodyKind(""), std::nullopt);
}

// Members may come in either order. In the second form '+' becomes a space, and %26, %3D and %25
// become '&', '=' and '%', none of which splits the value; %E5%BC%A0 is one character of three
// bytes.
TEST(SignInBody, ReadsBothMembersExactly) {
  const struct {
    SignInBodyKind kind;
    std::string_view body, empNo, password;
  } cases[] = {
      {SignInBodyKind::kForm, "emp_no=E1001&password=gatepass-demo", "E1001", "gatepass-demo"},
      {SignInBodyKind::kForm, "password=a+b%26c%3D%25&emp_no=%E5%BC%A0", "张", "a b&c=%"},
      {SignInBodyKind::kJson, R"({"emp_no":"E1001","password":"p\"w"})", "E1001", "p\"w"},
      {SignInBodyKind::kJson, " {\"password\":\"x\",\"emp_no\":\"E1\"}\n", "E1", "x"},
  };
  for (const auto& c : cases) {
    const vpnproto::Result<SignInFields> fields = readSignInBody(c.kind, c.body);
    ASSERT_TRUE(fields) << c.body << ": " << fields.error().text;
    EXPECT_EQ(fields->empNo, c.empNo);
    EXPECT_EQ(fields->password, c.password);
  }
}

// The lengths are one past the limits: 65 bytes for the employee number and 1025 for the password.
// "%0A" and "%FF" decode without trouble and fail only afterwards, one as a control character and
// the other as invalid UTF-8.
TEST(SignInBody, RefusesAnythingLooser) {
  const struct {
    SignInBodyKind kind;
    std::string body;
    std::string_view error;
  } cases[] = {
      {SignInBodyKind::kForm, "emp_no=E1", "both the employee number and the password are needed"},
      {SignInBodyKind::kForm,
       "emp_no=E1&password=", "both the employee number and the password are needed"},
      {SignInBodyKind::kForm, "emp_no=E1&password=x&", "a form member without '='"},
      {SignInBodyKind::kForm, "emp_no=E1&password=x&x=1", "unknown member \"x\""},
      {SignInBodyKind::kForm, "emp_no=E1&emp_no=E2&password=x", "\"emp_no\" given twice"},
      {SignInBodyKind::kForm, "emp_no=E1&password=%4", "a bad percent escape in the form"},
      {SignInBodyKind::kForm, "emp_no=E1&password=%zz", "a bad percent escape in the form"},
      {SignInBodyKind::kForm, "Emp_No=E1&password=x", "unknown member \"Emp_No\""},
      {SignInBodyKind::kForm, "emp_no=E%0A1&password=x", "not an employee number"},
      {SignInBodyKind::kForm, "emp_no=%FF&password=x", "not an employee number"},
      {SignInBodyKind::kForm, "emp_no=" + std::string(65, '1') + "&password=x",
       "not an employee number"},
      {SignInBodyKind::kForm, "emp_no=E1&password=" + std::string(1025, 'x'),
       "the password is too long"},
      {SignInBodyKind::kJson, R"({"emp_no":"E1","password":1})", "\"password\" must be a string"},
      {SignInBodyKind::kJson, R"({"emp_no":"E1","password":{"x":"y"}})",
       "\"password\" must be a string"},
      {SignInBodyKind::kJson, R"({"emp_no":"E1","password":"x","more":"y"})",
       "unknown member \"more\""},
      {SignInBodyKind::kJson, R"({"emp_no":"E1","password":"x","password":"y"})",
       "\"password\" given twice"},
      {SignInBodyKind::kJson, R"(["E1","x"])", "not a JSON object"},
      {SignInBodyKind::kJson, R"(null)", "not a JSON object"},
      {SignInBodyKind::kJson, R"({"emp_no":"E1","password":"x"} {})", "more after the JSON object"},
  };
  for (const auto& c : cases) {
    const vpnproto::Result<SignInFields> fields = readSignInBody(c.kind, c.body);
    // Stops the test if a body is accepted, since there would be no error to read in the next
    // line.
    ASSERT_FALSE(fields) << c.body;
    EXPECT_EQ(fields.error().text, c.error) << c.body;
  }
  // An object cut off in the middle. Only the refusal is checked, not its wording.
  EXPECT_FALSE(readSignInBody(SignInBodyKind::kJson, R"({"emp_no":"E1",)"));
}

}  // namespace
}  // namespace vpnservice
