//===-- ZURQALNETMessageReceiver.cpp - Receiving one message ---------------===//
#include "ZURQALNETMessageReceiver.h"

#include <cstring>

ZURQALNETMessageReceiver::ZURQALNETMessageReceiver(const char* terminator)
    : _terminator(terminator),
      _terminatorLength(static_cast<std::int32_t>(std::strlen(terminator))),
      _pattern(terminator) {}

bool ZURQALNETMessageReceiver::AddPiece(const char* bytes, std::size_t count) {
  OZMUnicodeString piece;
  _decoder.Decode(bytes, count, piece);

  // The terminator can only end in the new piece: it did not occur before,
  // so a match starts at most one character short of its length back.
  OZMUnicodeString window = _text.Right(_terminatorLength - 1);
  window += piece;
  _text += piece;
  if (window.SearchSubString(_pattern, 2, OZMUnicodeString::OZMSearchWholeText) < 0) return false;

  _decoder.Finish(_text);
  return true;
}
