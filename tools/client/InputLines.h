// The lines of qalnet-client's standard input, read in large blocks.
#ifndef QALNET_INPUT_LINES_H
#define QALNET_INPUT_LINES_H

#include <cstddef>

namespace qalnet_tool {

/// Cuts standard input into lines. Its bytes are read in blocks of whatever
/// has arrived (at least 64 KiB are asked for), so a line that came is given
/// out without waiting for more; the buffer grows to hold the longest line
/// and keeps its memory.
class InputLines {
 public:
  InputLines() = default;
  ~InputLines();
  InputLines(const InputLines&) = delete;
  InputLines& operator=(const InputLines&) = delete;

  /// The next line, without its LF and without a CR before it (a last line
  /// without LF loses its final CR too): `*line` points into the buffer and
  /// stays good until the next call. False at the end of the input, or when
  /// reading failed (which ends it alike).
  bool Next(const char** line, std::size_t* length);
  /// Whether a whole line is in the buffer already, so that Next will not
  /// wait for input.
  bool LineWaiting() const;

 private:
  const char* FindLineEnd() const;
  bool Fill();

  char* _buffer = nullptr;
  std::size_t _size = 0;   // of _buffer
  std::size_t _begin = 0;  // the first byte not given out yet
  std::size_t _end = 0;    // the end of the bytes read
  std::size_t _scan = 0;   // bytes before this, from _begin on, hold no LF
  bool _atEnd = false;
};

}  // namespace qalnet_tool

#endif  // QALNET_INPUT_LINES_H
