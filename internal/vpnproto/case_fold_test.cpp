#include "internal/vpnproto/case_fold.h"

#include <gtest/gtest.h>

namespace vpnproto {
namespace {

TEST(CaseFold, FoldsToTheSimpleFoldingOfCaseFoldingTxt) {
  const struct {
    char32_t in, out;
  } cases[] = {
      {U'A', U'a'},       {U'z', U'z'},     {U'@', U'@'},         {0x212A, U'k'},
      {0x017F, U's'},     {0x00B5, 0x03BC}, {0x0100, 0x0101},     {0x0101, 0x0101},
      {0x1E9E, 0x00DF},   {0x0130, 0x0130},  // only a full (F) or Turkic (T) folding exists
      {0x10400, 0x10428}, {0x4E2D, 0x4E2D}, {0x10FFFF, 0x10FFFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(simpleFold(c.in), c.out) << std::hex << static_cast<unsigned>(c.in);
  }
}

TEST(CaseFold, ComparesTextsWithoutCase) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"message", "MESSAGE", true},
      {"emp_no", "Emp_No", true},
      {"\xE2\x84\xAA"
       "ey",
       "key", true},  // KELVIN SIGN
      {"\xC5\xBF"
       "erver_ca",
       "server_ca", true},                 // LONG S
      {"\xC3\x9F", "\xE1\xBA\x9E", true},  // sharp s and capital sharp s
      {"message", "messages", false},
      {"", "", true},
      {"ip", "", false},
      {"emp-no", "emp_no", false},
      {"\xFF", "\xFF", true},
      {"\xFF", "\xFE", false},
      {"\xC3\xBF", "\xFF", false},  // U+00FF is not its Latin-1 byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace vpnproto
