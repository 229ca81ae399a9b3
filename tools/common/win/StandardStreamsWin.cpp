// StandardStreams.h on Windows: binary mode, and UTF-8 for a console.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "StandardStreams.h"

namespace qalnet_tool {

bool SetUpStandardStreams() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  SetConsoleOutputCP(CP_UTF8);  // where the output is a console
  return output != nullptr && output != INVALID_HANDLE_VALUE;
}

long ReadStandardInput(char* buffer, std::size_t size) {
  // One call takes at most an unsigned int's worth; a block of 1 GiB is plenty.
  const unsigned count = static_cast<unsigned>(size < (1u << 30) ? size : (1u << 30));
  const int read = _read(_fileno(stdin), buffer, count);
  return read >= 0 ? static_cast<long>(read) : -1;
}

}  // namespace qalnet_tool
