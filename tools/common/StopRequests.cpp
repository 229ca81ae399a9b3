/*
 * Words the line written when the clean-up outlasts a second stop request.
 */
#include "StopRequests.h"

namespace qalnet_tool {

std::string CleanUpOverdueMessage(const char* tool) {
  return std::string(tool) + ": the clean-up did not end within " +
         std::to_string(kCleanUpAfterSecondStopMs / 1000) +
         " s of the second stop request (the folder does not answer): ending without it; the "
         "port file and the process-ID file may be left\n";
}

}  // namespace qalnet_tool
