/*
 * Compares the whole output of text() with the expected bytes, once over the three kinds of metric
 * and once over the series cap, so a change in order, escaping or number form fails as well.
 */
#include "internal/vpnservice/net/metrics.h"

#include <gtest/gtest.h>

namespace vpnservice {
namespace {

TEST(Metrics, WritesEachKindInTheTextFormat) {
  Metrics metrics(100);
  metrics.counter("requests_total", "Requests answered.");
  metrics.gauge("queued", "Jobs waiting.");
  metrics.histogram("call_seconds", "How long calls took.", {0.01, 0.1});
  metrics.add("requests_total", {{"status", "200"}, {"action", "hello"}});
  metrics.add("requests_total", {{"status", "200"}, {"action", "hello"}}, 2);
  // The value holds a quote, a backslash and a line feed, the three characters that are escaped.
  metrics.add("requests_total", {{"status", "500"}, {"action", "say \"hi\"\\\n"}});
  metrics.gaugeReader("queued", {{"pool", "store"}}, [] { return 7.0; });
  // 0.1 lies exactly on a bound and must count within it, so the buckets hold 1, 2 and 1, printed
  // as 1, 3 and 4. The sum is 0.0078125 + 0.0625 + 0.1 + 2.5 = 2.6703125.
  for (double seconds : {0.0078125, 0.0625, 0.1, 2.5}) {
    metrics.observe("call_seconds", {{"call", "addRecord"}}, seconds);
  }
  // Must leave no trace in the text.
  metrics.add("undeclared_total", {});
  EXPECT_EQ(metrics.text(),
            "# HELP requests_total Requests answered.\n"
            "# TYPE requests_total counter\n"
            "requests_total{status=\"200\",action=\"hello\"} 3\n"
            "requests_total{status=\"500\",action=\"say \\\"hi\\\"\\\\\\n\"} 1\n"
            "# HELP queued Jobs waiting.\n"
            "# TYPE queued gauge\n"
            "queued{pool=\"store\"} 7\n"
            "# HELP call_seconds How long calls took.\n"
            "# TYPE call_seconds histogram\n"
            "call_seconds_bucket{call=\"addRecord\",le=\"0.01\"} 1\n"
            "call_seconds_bucket{call=\"addRecord\",le=\"0.1\"} 3\n"
            "call_seconds_bucket{call=\"addRecord\",le=\"+Inf\"} 4\n"
            "call_seconds_sum{call=\"addRecord\"} 2.6703125\n"
            "call_seconds_count{call=\"addRecord\"} 4\n");
}

TEST(Metrics, CountsPastItsSeriesCapInOneOtherSeries) {
  // A cap of 3 leaves room for "a" and "b" beside "other". "c" and "d" share "other", which
  // reaches 2, and the last "a" still finds its own series.
  Metrics metrics(3);
  metrics.counter("requests_total", "Requests answered.");
  for (const char* action : {"a", "b", "c", "d", "a"}) {
    metrics.add("requests_total", {{"action", action}});
  }
  EXPECT_EQ(metrics.text(),
            "# HELP requests_total Requests answered.\n"
            "# TYPE requests_total counter\n"
            "requests_total{action=\"a\"} 2\n"
            "requests_total{action=\"b\"} 1\n"
            "requests_total{action=\"other\"} 2\n");
}

}  // namespace
}  // namespace vpnservice
