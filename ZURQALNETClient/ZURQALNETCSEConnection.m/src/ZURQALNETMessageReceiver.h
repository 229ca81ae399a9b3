//===-- ZURQALNETMessageReceiver.h - Receiving one message -----*- C++ -*-===//
///
/// \file
/// The receive loop shared by the server's and the client's Read: pieces of
/// at most 500 bytes come in through SmartReceive until the message's
/// terminator has arrived; the message is everything received, up to the end
/// of the piece in which the terminator first appeared.
///
/// Three properties the plain "decode each piece, search the whole text"
/// loop lacks:
///  - A UTF-8 character split between two pieces comes out whole: the bytes
///    of an incomplete sequence at the end of a piece wait for the next one.
///    Only a sequence that is invalid in itself becomes U+FFFD.
///  - Each piece costs time in proportion to its size: the piece is decoded
///    onto the end of the text, and the terminator is looked for in the new
///    bytes and the few before them (one fewer than the terminator has),
///    which finds exactly what a search of the whole text would find first.
///  - A long message is never held twice while the text grows: once it
///    outgrows kLargeAfter bytes, room for kLargeMessage bytes is reserved at
///    once. The system backs only the pages that are written, so the memory
///    in use follows the message, and up to that size the text is not copied
///    again. Growing by doubling would copy it at each step, holding the old
///    and the new copy at the same time (up to twice the message).
///
/// The memory of a message is kept for the next one while messages stay
/// long (a run of long messages needs no new memory), and given back once an
/// ordinary one (at most kLargeAfter bytes) has come: `KeepForReuse`.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_MESSAGE_RECEIVER_H
#define ZURQALNET_MESSAGE_RECEIVER_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "OZMSockets.h"
#include "OZMUnicodeString.h"

class ZURQALNETMessageReceiver {
 public:
  /// The size of one piece.
  static constexpr std::uint32_t kPieceSize = 500;
  /// The size beyond which a message counts as long: the socket's read-ahead.
  static constexpr std::size_t kLargeAfter = 64 * 1024;
  /// The room reserved at once for a long message; longer ones grow on from
  /// there as strings do, by doubling.
  static constexpr std::size_t kLargeMessage = 64 * 1024 * 1024;

  /// `terminator` is ASCII text, such as "/>".
  explicit ZURQALNETMessageReceiver(const char* terminator);
  /// The same, receiving into the memory of `storage`, whose text is dropped:
  /// a message that fits needs no new memory. Take the memory back with
  /// TakeText, or after a failure with TakeMemory.
  ZURQALNETMessageReceiver(const char* terminator, OZMUnicodeString&& storage);

  /// Adds one piece of `count` bytes; true once the terminator has arrived,
  /// and the text is then complete (bytes held back are decoded too).
  bool AddPiece(const char* bytes, std::size_t count);

  /// Ends the message early (a failed receive): bytes held back are decoded
  /// into the text, so it shows everything received.
  void Finish() { _decoder.Finish(_text); }

  /// The text received so far.
  const OZMUnicodeString& Text() const { return _text; }
  /// Hands the text over, leaving the receiver empty.
  OZMUnicodeString TakeText() { return std::move(_text); }
  /// Hands the memory over with its text emptied, leaving the receiver empty.
  OZMUnicodeString TakeMemory() {
    _text.Clear();
    return std::move(_text);
  }

  /// Bounds the memory `kept` holds for the next message, after a message of
  /// `lastMessage` bytes: when that one was ordinary (at most kLargeAfter
  /// bytes), at most kLargeAfter bytes of room stay beyond `kept`'s own text
  /// (a long message's memory goes back to the system, its text copied into
  /// memory of its own size); after a long message everything stays. Room
  /// beyond kLargeMessage never stays in a string that holds no text.
  static void KeepForReuse(OZMUnicodeString& kept, std::size_t lastMessage);

  /// Receives pieces from `socket` until the message is complete, waiting
  /// `waitSeconds` per receive call; `beforeReceive()` runs before each call.
  /// Gives 0 when the message is complete, or the failing SmartReceive
  /// result (anything but 0 and OZMSOCK_RECEIVE_AGAIN), the text then holding
  /// what arrived before.
  template <typename BeforeReceive>
  int Receive(OZMSockets& socket, std::int32_t waitSeconds, BeforeReceive&& beforeReceive) {
    char buffer[kPieceSize];
    for (;;) {
      std::uint32_t received = 0;
      beforeReceive();
      int result = socket.SmartReceive(buffer, kPieceSize, waitSeconds, &received, 0);
      if (result != 0 && result != OZMSOCK_RECEIVE_AGAIN) {
        Finish();
        return result;
      }
      if (AddPiece(buffer, received)) return 0;
    }
  }

 private:
  /// Makes room for `bytes` bytes of text, reserving for a long message.
  void MakeRoom(std::size_t bytes);

  std::int32_t _terminatorLength;
  OZMUnicodeString _pattern;
  OZMUnicodeString _text;
  OZMUTF8Decoder _decoder;
};

#endif  // ZURQALNET_MESSAGE_RECEIVER_H
