//===-- OZMSysCheck.cpp - Reporting a failed internal check ---------------===//
#include <atomic>
#include <cstdio>
#include <string>

#include "OZMKeptText.h"
#include "OZMSystem.h"
#include "ZURQALNETClientTrace.h"

namespace {

// Turns a failed check into one line for stderr and the trace, then counts it and keeps its text
// for later queries. Any thread may report or ask; count and text are updated separately, so a
// reader can briefly see the new count with the older text.
char trSysCheckName[] = "OZMSysCheck";
char trSysCheckDestination[] = "STDOUT";
ZURQALNETClientTrace tr_OZMSysCheck(trSysCheckName, trSysCheckName, trSysCheckDestination, 1024,
                                    OZMTraMode_Default);

std::atomic<int> g_checkFailures{0};

OZMKeptText& LastFailure() {
  static OZMKeptText* last = new OZMKeptText();  // never destroyed: usable at exit
  return *last;
}

}  // namespace

int OZMSysCheckFailure(const char* text, const char* arg1, const char* arg2, const char* arg3,
                       const char* file, int line) {
  const char* checkText = text != nullptr ? text : "";
  std::string report = std::string("check failed: ") + checkText;
  for (const char* arg : {arg1, arg2, arg3})
    if (arg != nullptr && *arg != '\0') report.append(" ").append(arg);
  report.append(" (").append(file != nullptr ? file : "?").append(":");
  report.append(std::to_string(line)).append(")");

  const std::string lineText = report + "\n";
  std::fwrite(lineText.data(), 1, lineText.size(), stderr);
  tr_OZMSysCheck << report.c_str() << "\n";

  g_checkFailures.fetch_add(1, std::memory_order_relaxed);
  // Only the check's own text is kept, without arguments or place.
  LastFailure().Set(checkText);
  return 0;
}

int OZMSysCheckFailureCount() {
  return g_checkFailures.load(std::memory_order_relaxed);
}

std::string OZMSysCheckLastFailure() {
  return LastFailure().Get();
}
