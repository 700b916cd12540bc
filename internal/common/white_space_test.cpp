#include "internal/common/white_space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace common {
namespace {

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

TEST(TrimWhiteSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  const std::vector<TrimCase> cases = {
      {"nothing to trim", "E1024", "E1024"},
      {"empty", "", ""},
      {"ASCII white space", " \t\v\f\r\nE1024 \t\r\n", "E1024"},
      {"inner white space stays", " a b\tc ", "a b\tc"},
      {"only white space", " \t\xe3\x80\x80 ", ""},
      {"next line U+0085",
       "\xc2\x85"
       "E1\xc2\x85",
       "E1"},
      {"no-break space U+00A0",
       "\xc2\xa0"
       "E1\xc2\xa0",
       "E1"},
      {"ideographic space U+3000",
       "\xe3\x80\x80"
       "E1\xe3\x80\x80",
       "E1"},
      {"ogham, en quad, hair space, separators",
       "\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a"
       "E1\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f",
       "E1"},
      {"zero width space is no white space",
       "\xe2\x80\x8b"
       "E1\xe2\x80\x8b",
       "\xe2\x80\x8b"
       "E1\xe2\x80\x8b"},
      {"invalid byte at the start stays", "\xa0 E1 ", "\xa0 E1"},
      {"invalid byte at the end stays", " E1 \xc2", "E1 \xc2"},
      {"broken ideographic space stays", "\xe3\x80 E1 \x80\x80", "\xe3\x80 E1 \x80\x80"},
      {"overlong space stays",
       "\xc0\xa0"
       "E1",
       "\xc0\xa0"
       "E1"},
      {"space after an invalid lead byte", "\xe3 E1 \xe3\x80\x80", "\xe3 E1"},
  };
  for (const TrimCase& c : cases) EXPECT_EQ(trimWhiteSpace(c.text), c.trimmed) << c.name;
}

}  // namespace
}  // namespace common
