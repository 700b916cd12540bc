/*
 * Checks how JSON members find their fields and fill a Request. matchField() is tested directly on
 * a small field table; the other tests go through readInto(), which feeds a whole text and returns
 * what end() reports.
 */
#include "internal/vpnproto/json_binding.h"

#include <gtest/gtest.h>

#include "internal/vpnproto/record_fields.h"

namespace vpnproto {
namespace {

TEST(JsonBinding, MatchesAnEqualKeyBeforeAFoldedOne) {
  std::string upper, lower;
  const JsonFields fields = {textField("Name", upper), textField("name", lower)};
  // The equal key wins though "Name" comes first in the table; "NAME" equals neither, so the first
  // folded match, index 0, is taken.
  EXPECT_EQ(matchField(fields, "name"), 1u);
  EXPECT_EQ(matchField(fields, "Name"), 0u);
  EXPECT_EQ(matchField(fields, "NAME"), 0u);
  EXPECT_EQ(matchField(fields, "names"), 2u);
}

Status readInto(Request& request, std::string_view json) {
  JsonRecordReader reader(jsonFields(request));
  reader.feed(json);
  return reader.end();
}

TEST(JsonBinding, FillsARequestAndMergesRepeatedDeviceObjects) {
  Request request;
  // The second device object changes os and arch but keeps the earlier UNAME, and the null after
  // it clears nothing.
  EXPECT_EQ(readInto(request, R"({"Action":"login","device":{"os":"w","UNAME":"u"},)"
                              R"("device":{"arch":"x","os":"w2"},"device":null,)"
                              R"("challenge":"c","emp_no":"7","password":"p"})"),
            std::nullopt);
  Request expected;
  expected.Action = "login";
  expected.Device.OS = "w2";
  expected.Device.Arch = "x";
  expected.Device.Uname = "u";
  expected.Challenge = "c";
  expected.EmpNo = "7";
  expected.Password = "p";
  EXPECT_EQ(request, expected);
}

TEST(JsonBinding, ReportsTheFirstMemberOfTheWrongType) {
  Request request;
  // The array given for device is an error too, but the earlier one is kept, and action after both
  // is still stored.
  EXPECT_EQ(readInto(request, R"({"device":{"os":1},"device":[],"action":"hello"})"),
            Error{"\"os\" must be a string or null, not a number"});
  EXPECT_EQ(request.Action, "hello");
}

}  // namespace
}  // namespace vpnproto
