/*
 * Checks the log's field bounds and its counting of repeats, in both cases by comparing whole
 * lines. A Lines object serves as the sink and strips the leading time, which leaves output that
 * is the same on each run.
 */
#include "internal/vpnservice/net/service_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace vpnservice {
namespace {

// The lines written, without their time.
struct Lines {
  std::vector<std::string> lines;
  LogSink sink() {
    // The sink captures `this`, so a Lines must stay in place and outlive the log that writes to
    // it.
    return [this](std::string_view line) {
      lines.push_back(std::regex_replace(std::string(line), std::regex(R"(^\S+Z )"), ""));
    };
  }
};

TEST(ServiceLog, CutsEveryTextFieldToItsBound) {
  Lines text;
  Lines json;
  LogSettings settings;
  settings.maxFieldBytes = 8;
  ServiceLog textLog(LogFormat::kText, text.sink(), settings);
  ServiceLog jsonLog(LogFormat::kJson, json.sink(), settings);
  // 100 KB of subject, and a character that the bound would split.
  const std::string subject = "CN=" + std::string(100000, 'a');
  for (ServiceLog* log : {&textLog, &jsonLog}) {
    // With a bound of 8, "CN=" leaves room for five of the letters. The path's second Chinese
    // character would take bytes 7 to 9, so it is dropped whole. The number has nine digits and
    // stays uncut.
    log->write("handshake_failed",
               {{"subject", subject}, {"path", "/ab张三"}, {"count", 123456789}});
  }
  EXPECT_EQ(text.lines,
            std::vector<std::string>{
                R"(handshake_failed subject="CN=aaaaa…" path="/ab张…" count=123456789)"});
  ASSERT_EQ(json.lines.size(), 1u);
  EXPECT_TRUE(json.lines[0].ends_with(
      R"("event":"handshake_failed","subject":"CN=aaaaa…","path":"/ab张…","count":123456789})"))
      << json.lines[0];
}

TEST(ServiceLog, WritesRepeatsOnceAnIntervalWithTheirCount) {
  Lines out;
  LogSettings settings;
  // Two sources get entries of their own: aaaa and bbbb. From cccc on, new ones share the "*"
  // entry.
  settings.maxRepeatSources = 2;
  ServiceLog log(LogFormat::kText, out.sink(), settings);
  auto fail = [&log](std::string_view source) {
    log.writeRepeated("handshake_failed", {{"listener", "access"}, {"source", source}},
                      {{"reason", "no certificate"}});
  };
  for (int i = 0; i < 50; ++i) fail("aaaa");
  fail("bbbb");
  for (int i = 0; i < 5; ++i) fail("cccc");  // one source more than are told apart
  fail("dddd");
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                R"(handshake_failed listener="access" source="aaaa" reason="no certificate")",
                R"(handshake_failed listener="access" source="bbbb" reason="no certificate")",
            }));
  out.lines.clear();
  log.flushRepeats();
  // The shared entry counts five of cccc and one of dddd, none of which was written. For aaaa, 50
  // events less the written one leave 49; bbbb came once and gets no line. "*" sorts before
  // "access" in the map, so its line comes first.
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           R"(handshake_failed source="*" repeated=6)",
                           R"(handshake_failed listener="access" source="aaaa" repeated=49)",
                       }));
  // A new interval begins afresh.
  out.lines.clear();
  // Written in full again, since the flush forgot aaaa; the second flush then adds nothing.
  fail("aaaa");
  log.flushRepeats();
  EXPECT_EQ(out.lines,
            (std::vector<std::string>{
                R"(handshake_failed listener="access" source="aaaa" reason="no certificate")",
            }));
}

}  // namespace
}  // namespace vpnservice
