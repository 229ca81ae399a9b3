/*
 * Checks QALNET_TRACE against the channels of this process and writes one line to standard error
 * when some names are unknown.
 */
#include "TraceChannels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZURQALNETClientTrace.h"

namespace qalnet_tool {

void ReportUnknownTraceChannels(const char* tool) {
  const std::vector<std::string> unknown =
      ZURQALNETClientTrace::UnknownChannelNames(std::getenv("QALNET_TRACE"));
  // Stops here before the list of known names is built, so a correct setting prints nothing.
  if (unknown.empty()) return;
  std::string names;
  for (const std::string& name : unknown) names += (names.empty() ? "" : ", ") + name;
  std::string known = "all";
  std::vector<std::string> seen;
  for (const std::string& name : ZURQALNETClientTrace::LiveChannelNames()) {
    // A name that comes up again is listed once, where it was first met: a, b, a reads "all, a,
    // b".
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    known += ", " + name;
  }
  std::fprintf(stderr, "%s: QALNET_TRACE names no trace channel %s; known: %s\n", tool,
               names.c_str(), known.c_str());
}

}  // namespace qalnet_tool
