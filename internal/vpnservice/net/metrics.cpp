/*
 * Keeps series in families under one mutex and writes them all out as text. A write turns its
 * labels into a key, finds or makes the series under that key, and changes it in place; text()
 * later prints the same keys as they stand, so escaping is done once, when the key is built. A
 * name that was not declared finds no family, and the write is dropped.
 */
#include "internal/vpnservice/net/metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vpnservice {

namespace {

// A label value as the text format writes it: backslash, quote and line
// feed escaped.
void appendEscaped(std::string& out, std::string_view value) {
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

// The text is both map key and output, so label order counts: the same labels in another order
// make a second series.
std::string labelText(const MetricLabels& labels) {
  std::string text;
  for (const auto& [name, value] : labels) {
    if (!text.empty()) text += ',';
    text += name;
    text += "=\"";
    appendEscaped(text, value);
    text += '"';
  }
  return text;
}

// The same labels, each "other": where counts past the cap go.
std::string otherText(const MetricLabels& labels) {
  MetricLabels other;
  for (const auto& [name, value] : labels) other.emplace_back(name, "other");
  return labelText(other);
}

std::string number(double value) {
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // Writes the shortest digits that read back as the same double, whatever the locale: 3.0 becomes
  // "3". That takes at most 24 characters, so the buffer cannot run out.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void appendSample(std::string& out, std::string_view name, std::string_view labels,
                  const std::string& value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

std::string withLabel(std::string_view labels, std::string_view extra) {
  if (labels.empty()) return std::string(extra);
  return std::string(labels) + "," + std::string(extra);
}

}  // namespace

Metrics::Metrics(std::size_t maxSeries) : maxSeries_(std::max<std::size_t>(maxSeries, 1)) {}

void Metrics::counter(std::string_view name, std::string_view help) {
  declare(name, Kind::kCounter, help, {});
}

void Metrics::gauge(std::string_view name, std::string_view help) {
  declare(name, Kind::kGauge, help, {});
}

void Metrics::histogram(std::string_view name, std::string_view help, std::vector<double> bounds) {
  declare(name, Kind::kHistogram, help, std::move(bounds));
}

void Metrics::declare(std::string_view name, Kind kind, std::string_view help,
                      std::vector<double> bounds) {
  std::lock_guard lock(mutex_);
  // The first declaration stands; a later one of the same name is ignored, even with another kind
  // or other bounds.
  if (find(name) != nullptr) return;
  families_.push_back({std::string(name), kind, std::string(help), std::move(bounds), {}});
}

Metrics::Family* Metrics::find(std::string_view name) {
  for (Family& family : families_) {
    if (family.name == name) return &family;
  }
  return nullptr;
}

// The caller must hold mutex_, and keep it while using the pointer. Null means the family was not
// declared.
Metrics::Series* Metrics::seriesOf(std::string_view name, const MetricLabels& labels) {
  Family* family = find(name);
  if (family == nullptr) return nullptr;
  std::string key = labelText(labels);
  auto found = family->series.find(key);
  if (found == family->series.end()) {
    // One place is kept for the "other" series. With a cap of 3, the first two label sets get
    // their own series; at size 2, 2 + 1 >= 3 sends each new one to "other", while known ones go
    // on counting. The cap relies on a family using the same label names in the same order, since
    // each set of names has its own "other" key.
    if (family->series.size() + 1 >= maxSeries_) key = otherText(labels);
    // The changed key may exist already; try_emplace then returns that series with its counts
    // intact.
    found = family->series.try_emplace(std::move(key)).first;
    if (found->second.counts.empty() && family->kind == Kind::kHistogram) {
      found->second.counts.assign(family->bounds.size() + 1, 0);
    }
  }
  return &found->second;
}

void Metrics::gaugeReader(std::string_view name, const MetricLabels& labels,
                          std::function<double()> read) {
  std::lock_guard lock(mutex_);
  if (Series* series = seriesOf(name, labels)) series->read = std::move(read);
}

void Metrics::add(std::string_view name, const MetricLabels& labels, double amount) {
  std::lock_guard lock(mutex_);
  if (Series* series = seriesOf(name, labels)) series->value += amount;
}

void Metrics::set(std::string_view name, const MetricLabels& labels, double value) {
  std::lock_guard lock(mutex_);
  if (Series* series = seriesOf(name, labels)) series->value = value;
}

void Metrics::observe(std::string_view name, const MetricLabels& labels, double seconds) {
  std::lock_guard lock(mutex_);
  Family* family = find(name);
  // This check must come before seriesOf: it ensures that the series is not null and that its
  // counts have been sized.
  if (family == nullptr || family->kind != Kind::kHistogram) return;
  Series* series = seriesOf(name, labels);
  series->value += seconds;
  // Finds the first bound not below the value, so a value equal to a bound belongs to it. With
  // bounds 0.01 and 0.1, 0.1 gives index 1, and 2.5 gives index 2, the extra slot for +Inf.
  const auto bucket = std::lower_bound(family->bounds.begin(), family->bounds.end(), seconds) -
                      family->bounds.begin();
  ++series->counts[static_cast<std::size_t>(bucket)];
}

std::string Metrics::text() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const Family& family : families_) {
    // Indexed by the value of Kind, so the order must match the enumerators.
    static constexpr std::string_view kKinds[] = {"counter", "gauge", "histogram"};
    out += "# HELP " + family.name + " " + family.help + "\n";
    out +=
        "# TYPE " + family.name + " " + std::string(kKinds[static_cast<int>(family.kind)]) + "\n";
    for (const auto& [labels, series] : family.series) {
      if (family.kind != Kind::kHistogram) {
        // Readers run with mutex_ held: one that calls back into this Metrics would deadlock, and
        // a slow one holds up every writer.
        appendSample(out, family.name, labels, number(series.read ? series.read() : series.value));
        continue;
      }
      std::uint64_t cumulative = 0;
      for (std::size_t i = 0; i < series.counts.size(); ++i) {
        // Buckets are stored apart but printed as running totals: counts 1, 2, 1 come out as 1, 3,
        // 4. The last total is also the number of observations.
        cumulative += series.counts[i];
        const double bound =
            i < family.bounds.size() ? family.bounds[i] : std::numeric_limits<double>::infinity();
        appendSample(out, family.name + "_bucket",
                     withLabel(labels, "le=\"" + number(bound) + "\""), std::to_string(cumulative));
      }
      appendSample(out, family.name + "_sum", labels, number(series.value));
      appendSample(out, family.name + "_count", labels, std::to_string(cumulative));
    }
  }
  return out;
}

}  // namespace vpnservice
