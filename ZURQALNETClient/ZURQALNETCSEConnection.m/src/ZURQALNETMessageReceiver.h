//===-- ZURQALNETMessageReceiver.h - Receiving one message -----*- C++ -*-===//
///
/// \file
/// The receive loop shared by the server's and the client's Read: pieces of
/// at most 500 bytes, as SmartReceive hands them out, come in until the
/// message's terminator has arrived; the message is everything received, up
/// to the end of the piece in which the terminator first appeared.
///
/// The pieces are not copied out of the socket: each receive shows the bytes
/// of the socket's read-ahead in place (OZMSockets::ReceiveView), and the
/// receiver takes them as the pieces SmartReceive would have handed out, one
/// after another, up to the end of the piece that completes the message; the
/// rest stays in the read-ahead for the next message. Per receive, not per
/// piece: one decode, one search, one call of the hook that runs before each
/// receive call, told how many pieces it stands for.
///
/// Three properties the plain "decode each piece, search the whole text"
/// loop lacks:
///  - A UTF-8 character split between two pieces comes out whole: the bytes
///    of an incomplete sequence at the end of a piece wait for the next one.
///    Only a sequence that is invalid in itself becomes U+FFFD.
///  - Each piece costs time in proportion to its size: the terminator is
///    looked for in the new bytes and the few before them (one fewer than
///    the terminator has), which finds exactly what a search of the whole
///    text would find first, and the bytes are decoded onto the end of the
///    text.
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
#include <new>
#include <utility>

#include "OZMSockets.h"
#include "OZMUnicodeString.h"

class ZURQALNETMessageReceiver {
 public:
  /// The size of one piece.
  static constexpr std::uint32_t kPieceSize = 500;
  /// The size beyond which a message counts as long: the socket's read-ahead.
  static constexpr std::size_t kLargeAfter = std::size_t{64} * 1024;
  /// The room reserved at once for a long message; longer ones grow on from
  /// there as strings do, by doubling.
  static constexpr std::size_t kLargeMessage = std::size_t{64} * 1024 * 1024;

  /// The longest terminator.
  static constexpr std::size_t kLongestTerminator = 16;

  /// `terminator` is ASCII text, such as "/>", of 1 to kLongestTerminator
  /// bytes, that outlives the receiver.
  explicit ZURQALNETMessageReceiver(const char* terminator);
  /// The same, receiving into the memory of `storage`, whose text is dropped:
  /// a message that fits needs no new memory. Take the memory back with
  /// TakeText, or after a failure with TakeMemory.
  ZURQALNETMessageReceiver(const char* terminator, OZMUnicodeString&& storage);

  /// Adds one piece of `count` bytes; true once the terminator has arrived,
  /// and the text is then complete (bytes held back are decoded too).
  bool AddPiece(const char* bytes, std::size_t count) {
    AddPieces(bytes, count, count);
    return _complete;
  }

  /// Adds `count` bytes that arrive as pieces of `pieceSize` bytes (the last
  /// one may be shorter), up to the end of the piece in which the terminator
  /// arrives; gives the number of bytes taken (all of them while the
  /// terminator has not arrived). Complete() then tells whether it has.
  std::size_t AddPieces(const char* bytes, std::size_t count, std::size_t pieceSize);

  /// Whether `result` is that of a wait the wait control ended, after which
  /// the message goes on.
  static bool IsEndedWait(int result) {
    return result == OZMSOCK_E_INTERRUPTED || result == OZMSOCK_E_WAIT_LIMIT;
  }
  /// The receiver of a message whose wait was ended, moved into memory of
  /// its own for the next Read to go on with; null, and `receiver` left as
  /// it is, when there is no memory for it (the message's start is then
  /// lost, and the connection cannot be read in step any more).
  static ZURQALNETMessageReceiver* KeepForNextRead(ZURQALNETMessageReceiver&& receiver) {
    return new (std::nothrow) ZURQALNETMessageReceiver(std::move(receiver));
  }

  /// Whether the terminator has arrived: the text is the whole message.
  bool Complete() const { return _complete; }
  /// Whether any byte of the message has arrived: without one, a message
  /// whose wait was ended has nothing to go on with.
  bool Begun() const {
    return !_text.GetUTF8().empty() || _tailLength != 0 || _decoder.Pending() != 0;
  }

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
  /// `waitSeconds` per receive call. `beforeReceive(1)` runs before each
  /// receive that may wait, and `beforeReceive(n)` after it for the n pieces
  /// beyond the first that it brought (each a receive call of SmartReceive's
  /// size): `beforeReceive` runs once per receive call SmartReceive would
  /// have taken. Gives 0 when the message is complete, or the failing
  /// receive's result (anything but 0 and OZMSOCK_RECEIVE_AGAIN), the text
  /// then holding what arrived before. A wait that the socket's wait control
  /// ended (OZMSOCK_E_INTERRUPTED, OZMSOCK_E_WAIT_LIMIT) loses nothing: the
  /// bytes of a character cut short stay held back and the terminator's tail
  /// stays, so that a later Receive goes on with the same message.
  ///
  /// `Socket` is OZMSockets, or anything with its ReceiveView and ConsumeView.
  template <typename Socket, typename BeforeReceive>
  int Receive(Socket& socket, std::int32_t waitSeconds, BeforeReceive&& beforeReceive) {
    for (;;) {
      beforeReceive(std::size_t{1});
      const char* bytes = nullptr;
      std::uint32_t available = 0;
      // As many pieces as the read-ahead holds, in one view.
      const int result = socket.ReceiveView(UINT32_MAX, waitSeconds, &bytes, &available);
      if (result != 0 && result != OZMSOCK_RECEIVE_AGAIN) {
        if (!IsEndedWait(result)) Finish();
        return result;
      }
      const std::size_t taken = AddPieces(bytes, available, kPieceSize);
      socket.ConsumeView(static_cast<std::uint32_t>(taken));
      const std::size_t pieces = (taken + kPieceSize - 1) / kPieceSize;
      if (pieces > 1) beforeReceive(pieces - 1);
      if (_complete) return 0;
    }
  }

 private:
  /// Makes room for `bytes` bytes of text, reserving for a long message.
  void MakeRoom(std::size_t bytes);

  /// Where the first terminator ends in `bytes`, counting the bytes before
  /// them that `_tail` holds; static_cast<std::size_t>(-1) when it is not
  /// there.
  std::size_t TerminatorEnd(const char* bytes, std::size_t count) const;

  const char* _terminator;
  std::size_t _terminatorLength;
  // The last bytes received, one fewer than the terminator has (fewer at
  // the start): where a terminator split between two receives begins.
  char _tail[kLongestTerminator - 1] = {};
  std::size_t _tailLength = 0;
  bool _complete = false;
  OZMUnicodeString _text;
  OZMUTF8Decoder _decoder;
};

#endif  // ZURQALNET_MESSAGE_RECEIVER_H
