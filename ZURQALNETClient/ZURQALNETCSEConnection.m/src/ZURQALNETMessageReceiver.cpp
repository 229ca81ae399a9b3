//===-- ZURQALNETMessageReceiver.cpp - Receiving one message ---------------===//
#include "ZURQALNETMessageReceiver.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

}  // namespace

ZURQALNETMessageReceiver::ZURQALNETMessageReceiver(const char* terminator)
    : _terminator(terminator),
      _terminatorLength(
          std::min(std::max<std::size_t>(std::strlen(terminator), 1), kLongestTerminator)) {}

ZURQALNETMessageReceiver::ZURQALNETMessageReceiver(const char* terminator,
                                                   OZMUnicodeString&& storage)
    : ZURQALNETMessageReceiver(terminator) {
  _text = std::move(storage);
  _text.Clear();
}

void ZURQALNETMessageReceiver::MakeRoom(std::size_t bytes) {
  // Beyond kLargeMessage the text grows by doubling, as strings do.
  if (bytes > kLargeAfter && bytes > _text.Capacity() && _text.Capacity() < kLargeMessage)
    _text.Reserve(kLargeMessage);
}

void ZURQALNETMessageReceiver::KeepForReuse(OZMUnicodeString& kept, std::size_t lastMessage) {
  const std::size_t size = kept.GetUTF8().size();
  const bool tooMuchRoom = lastMessage <= kLargeAfter
                               ? kept.Capacity() > size + kLargeAfter
                               : size == 0 && kept.Capacity() > kLargeMessage;
  if (!tooMuchRoom) return;
  // A copy has room for its text only. The long memory is moved out first:
  // a short text assigned to it would be copied into it, and it would stay.
  OZMUnicodeString trimmed = size == 0 ? OZMUnicodeString() : OZMUnicodeString(kept);
  const OZMUnicodeString released(std::move(kept));
  kept = std::move(trimmed);
}

std::size_t ZURQALNETMessageReceiver::TerminatorEnd(const char* bytes, std::size_t count) const {
  const std::size_t length = _terminatorLength;
  // Begun in the bytes before: the longest such start is the earliest.
  for (std::size_t before = _tailLength; before > 0; --before) {
    const std::size_t rest = length - before;
    if (rest <= count && std::memcmp(_tail + _tailLength - before, _terminator, before) == 0 &&
        std::memcmp(bytes, _terminator + before, rest) == 0)
      return rest;
  }
  if (count < length) return kNotFound;
  const char* const last = bytes + (count - length);
  for (const char* at = bytes; at <= last; ++at) {
    at = static_cast<const char*>(
        std::memchr(at, _terminator[0], static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) break;
    if (std::memcmp(at + 1, _terminator + 1, length - 1) == 0)
      return static_cast<std::size_t>(at - bytes) + length;
  }
  return kNotFound;
}

std::size_t ZURQALNETMessageReceiver::AddPieces(const char* bytes, std::size_t count,
                                                std::size_t pieceSize) {
  if (count == 0) return 0;
  // The terminator is ASCII: its bytes decode to themselves and never lie
  // inside another character, so it is found in the bytes as it would be
  // found in their text. It did not occur before.
  const std::size_t end = TerminatorEnd(bytes, count);
  std::size_t taken = count;
  if (end != kNotFound) {
    _complete = true;
    const std::size_t pieceEnd = (end + pieceSize - 1) / pieceSize * pieceSize;
    if (pieceEnd < count) taken = pieceEnd;
  }

  // Decoded straight onto the text: no copy of the bytes is made. Decoding
  // appends at most the bytes and those held back before them, unless
  // invalid bytes widen into U+FFFD.
  MakeRoom(_text.GetUTF8().size() + taken + _decoder.Pending());
  _decoder.Decode(bytes, taken, _text);
  if (_complete) {
    _decoder.Finish(_text);
    return taken;
  }

  // The tail: the last bytes of the tail and these, one fewer than the
  // terminator has.
  const std::size_t keep = _terminatorLength - 1;
  if (taken >= keep) {
    std::memcpy(_tail, bytes + taken - keep, keep);
    _tailLength = keep;
  } else {
    const std::size_t old = std::min(_tailLength, keep - taken);
    std::memmove(_tail, _tail + _tailLength - old, old);
    std::memcpy(_tail + old, bytes, taken);
    _tailLength = old + taken;
  }
  return taken;
}
