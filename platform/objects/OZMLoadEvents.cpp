//===-- OZMLoadEvents.cpp - The load events of the tests' builds ----------===//
//
// Compiled only into builds with the tests' switches (OZMTestHooks.h). The
// record is made on first use and never destroyed, so that static objects
// can add to it while their library unloads.
//
//===----------------------------------------------------------------------===//
#include <mutex>

#include "OZMTestHooks.h"

namespace {

constexpr std::size_t kMaxEvents = 4096;

struct LoadEventRecord {
  std::mutex mutex;
  std::vector<std::string> events;
};

LoadEventRecord& Record() {
  static LoadEventRecord* record = new LoadEventRecord();  // never destroyed, see above
  return *record;
}

}  // namespace

void OZMRecordLoadEvent(const std::string& event) {
  LoadEventRecord& record = Record();
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.events.size() < kMaxEvents) record.events.push_back(event);
}

std::vector<std::string> OZMLoadEvents() {
  LoadEventRecord& record = Record();
  std::lock_guard<std::mutex> lock(record.mutex);
  return record.events;
}
