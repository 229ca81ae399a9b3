// EngineStranger.h on Windows: a program cannot be started as another user
// without that user's password, so there is no stranger.
#include "EngineStranger.h"

namespace qalnet_tool {

Stranger::~Stranger() = default;

bool Stranger::Start(std::string& why) {
  why = "on Windows the test cannot start a program as another user";
  return false;
}

std::string Stranger::Stop() {
  return std::string();
}

}  // namespace qalnet_tool
