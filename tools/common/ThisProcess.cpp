/*
 * Turns a refused thread into a result the caller can handle, and words the descriptor message
 * from the limit the system tells.
 */
#include "ThisProcess.h"

#include <system_error>
#include <utility>

namespace qalnet_tool {

bool StartThread(std::thread& thread, std::function<void()> body, std::string& error) {
  try {
    // A throwing constructor leaves the thread unassigned. It must not be joinable here, as
    // assigning over a running thread terminates the program.
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error& failure) {
    error = failure.code().message();
    return false;
  }
}

std::string OutOfDescriptorsText() {
  const long limit = DescriptorLimit();
  if (limit < 0) return "out of file descriptors";
  return "out of file descriptors (this process may have " + std::to_string(limit) +
         " open at once; see ulimit -n)";
}

}  // namespace qalnet_tool
