// Metrics counts what the service does, for an administrator's monitoring to
// read from GET /metrics in the Prometheus text format (version 0.0.4):
//
//   # HELP gatepass_requests_total Requests answered.
//   # TYPE gatepass_requests_total counter
//   gatepass_requests_total{listener="access",action="hello",status="200"} 12
//
// A family is declared once with its kind and help text; its series are
// told apart by label values and made when first counted. A family holds at
// most `maxSeries` series (MonitoringSettings::maxSeriesPerMetric): label
// values that come from outside cannot grow it without bound, and what is
// counted past the cap goes to one series whose every label is "other". Gauges whose value lives
// elsewhere (queue lengths, open connections) are read when the text is made. Safe to use from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vpnservice {

using MetricLabels = std::vector<std::pair<std::string_view, std::string_view>>;

class Metrics {
 public:
  explicit Metrics(std::size_t maxSeries);
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // Declares a family; counting in a family not declared does nothing.
  void counter(std::string_view name, std::string_view help);
  void gauge(std::string_view name, std::string_view help);
  // Upper bounds of the buckets, in seconds, in increasing order.
  void histogram(std::string_view name, std::string_view help, std::vector<double> bounds);
  // A gauge series whose value `read` gives when the text is made.
  void gaugeReader(std::string_view name, const MetricLabels& labels, std::function<double()> read);
  // A counter series whose count lives elsewhere, read likewise.
  void counterReader(std::string_view name, const MetricLabels& labels,
                     std::function<double()> read) {
    gaugeReader(name, labels, std::move(read));
  }

  void add(std::string_view name, const MetricLabels& labels, double amount = 1);
  void set(std::string_view name, const MetricLabels& labels, double value);
  void observe(std::string_view name, const MetricLabels& labels, double seconds);

  // Every family in the order declared, its series in label order.
  std::string text() const;

 private:
  enum class Kind { kCounter, kGauge, kHistogram };
  struct Series {
    double value = 0;                   // counter, gauge; the sum of a histogram
    std::vector<std::uint64_t> counts;  // histogram: per bucket, then +Inf
    std::function<double()> read;
  };
  struct Family {
    std::string name;
    Kind kind;
    std::string help;
    std::vector<double> bounds;
    std::map<std::string, Series> series;  // by label text: a="1",b="2"
  };
  Family* find(std::string_view name);
  Series* seriesOf(std::string_view name, const MetricLabels& labels);
  void declare(std::string_view name, Kind kind, std::string_view help, std::vector<double> bounds);

  const std::size_t maxSeries_;
  mutable std::mutex mutex_;
  std::vector<Family> families_;
};

}  // namespace vpnservice
