#include "InputLines.h"

#include <cstdlib>
#include <cstring>

#include "StandardStreams.h"

namespace qalnet_tool {
namespace {

constexpr std::size_t kBlock = std::size_t{64} * 1024;

}  // namespace

InputLines::~InputLines() {
  std::free(_buffer);
}

const char* InputLines::FindLineEnd() const {
  if (_scan == _end) return nullptr;
  return static_cast<const char*>(std::memchr(_buffer + _scan, '\n', _end - _scan));
}

bool InputLines::LineWaiting() const {
  return FindLineEnd() != nullptr;
}

bool InputLines::Next(const char** line, std::size_t* length) {
  for (;;) {
    const char* lf = FindLineEnd();
    std::size_t stop = 0;
    if (lf != nullptr) {
      stop = static_cast<std::size_t>(lf - _buffer);
    } else if (_atEnd && _begin < _end) {
      stop = _end;  // a last line without LF
    } else if (_atEnd) {
      return false;
    } else {
      _scan = _end;
      if (!Fill()) _atEnd = true;
      continue;
    }
    *line = _buffer + _begin;
    *length = stop - _begin;
    if (*length > 0 && (*line)[*length - 1] == '\r') --*length;
    _begin = _scan = stop < _end ? stop + 1 : _end;
    return true;
  }
}

// Reads what has arrived behind the bytes kept; false at the end of the
// input or on a failure.
bool InputLines::Fill() {
  if (_begin > 0) {
    // Only the unfinished line is kept, at the start.
    std::memmove(_buffer, _buffer + _begin, _end - _begin);
    _end -= _begin;
    _scan -= _begin;
    _begin = 0;
  }
  if (_size - _end < kBlock) {
    // realloc moves large blocks by remapping their pages, without a copy.
    const std::size_t size = _size < kBlock ? 4 * kBlock : 2 * _size;
    char* grown = static_cast<char*>(std::realloc(_buffer, size));
    if (grown == nullptr) return false;
    _buffer = grown;
    _size = size;
  }
  const long count = ReadStandardInput(_buffer + _end, _size - _end);
  if (count <= 0) return false;
  _end += static_cast<std::size_t>(count);
  return true;
}

}  // namespace qalnet_tool
