//===-- ZURQALNETMessageReceiver.cpp - Receiving one message ---------------===//
#include "ZURQALNETMessageReceiver.h"

#include <cstring>
#include <string>
#include <utility>

ZURQALNETMessageReceiver::ZURQALNETMessageReceiver(const char* terminator)
    : _terminatorLength(static_cast<std::int32_t>(std::strlen(terminator))), _pattern(terminator) {}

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

bool ZURQALNETMessageReceiver::AddPiece(const char* bytes, std::size_t count) {
  // Decoded straight onto the text: no copy of the piece is made.
  const std::size_t before = _text.GetUTF8().size();
  // Decoding appends at most the piece and the bytes held back before it,
  // unless invalid bytes widen into U+FFFD.
  MakeRoom(before + count + _decoder.Pending());
  _decoder.Decode(bytes, count, _text);

  // The terminator can only end in the new piece: it did not occur before,
  // so a match starts at most one byte short of its length back (it is
  // ASCII, so its bytes never lie inside another character).
  const std::size_t overlap = static_cast<std::size_t>(_terminatorLength) - 1;
  const std::size_t from = before > overlap ? before - overlap : 0;
  if (_text.GetUTF8().find(_pattern.GetUTF8(), from) == std::string::npos) return false;

  _decoder.Finish(_text);
  return true;
}
