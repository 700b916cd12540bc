// The test build of gatepass run as a process: its bundle text in a file
// named by the environment, real standard streams through pipes, and what
// the run cost (elapsed time, the child's peak resident memory).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "internal/vpnproto/records.h"

namespace testsupport {

// The bundle text (Base64 of the bundle's JSON) in a fresh file under /tmp,
// removed when this ends.
class BundleFile {
 public:
  explicit BundleFile(const vpnproto::Bundle& bundle);
  ~BundleFile();
  BundleFile(const BundleFile&) = delete;
  BundleFile& operator=(const BundleFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Finished {
  int status = -1;  // the exit status; -1 when killed by a signal
  std::string out;
  std::string err;
  std::chrono::milliseconds elapsed{0};  // from start to exit
  // The child's largest resident set as wait4 reports it. On Linux it
  // counts the test process's own peak before the program started too, so
  // it is an upper bound of the program's.
  long peakRssKiB = 0;
};

// What becomes of the program's standard output: read by the test, or a
// pipe whose reading end is closed before the program starts, as in
// "gatepass | true".
enum class OutputPipe { Read, Closed };

// Runs the test build of the program with the bundle, the arguments and the
// bytes of its standard input (which must fit in a pipe), and collects
// everything it writes. Variables of the form "NAME=value" go before the
// test's own environment. A run still going after 60 seconds is killed.
Finished runProgram(const BundleFile& bundle, std::vector<std::string> args,
                    const std::string& input, std::vector<std::string> environment = {},
                    OutputPipe output = OutputPipe::Read);

}  // namespace testsupport
