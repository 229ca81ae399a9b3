// The receive loop of Read, fed a byte stream cut into pieces.
//
// Input: byte 0 gives how many piece sizes follow, two bytes each (little
// endian, taken modulo 601, so 0..600); the rest is the stream. The sizes are
// used over and over until the stream is used up; without any (or only
// zeros) the stream comes in pieces of 500 bytes, as the socket hands it out.
// Each input goes through a receiver for "/>" and one for "</response>", fed
// piece by piece, and again fed views of a read-ahead filled in twice the
// sizes (without any: 1500 bytes at a time).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "OZMUnicodeString.h"
#include "ZURQALNETMessageReceiver.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

std::string DecodedWhole(const std::string& bytes) {
  OZMUnicodeString text;
  text.BuildFromUTF8(bytes.data(), bytes.size());
  return text.GetUTF8();
}

void Receive(const char* terminator, const std::string& stream,
             const std::vector<std::size_t>& pieces) {
  ZURQALNETMessageReceiver receiver(terminator);
  // The message is complete once this many bytes have arrived.
  const std::size_t first = stream.find(terminator);
  const std::size_t enough =
      first == std::string::npos ? std::string::npos : first + std::strlen(terminator);
  std::size_t received = 0;
  bool complete = false;
  for (std::size_t i = 0; i < pieces.size() && !complete; ++i) {
    // Each piece a heap block of its exact size, so reading past it is caught.
    std::unique_ptr<char[]> piece(new char[pieces[i]]);
    if (pieces[i] != 0) std::memcpy(piece.get(), stream.data() + received, pieces[i]);
    complete = receiver.AddPiece(piece.get(), pieces[i]);
    received += pieces[i];

    QALNET_FUZZ_CHECK(complete == (received >= enough),
                      "complete on the first piece after which the terminator has arrived");
    if (!complete && i < 64) {  // the comparison costs the length so far; bound the total
      // Only the bytes of a character cut short may be missing.
      const std::string whole = DecodedWhole(stream.substr(0, received));
      const std::string& text = receiver.Text().GetUTF8();
      QALNET_FUZZ_CHECK(whole == text || whole == text + kReplacement,
                        "the text so far is what the bytes so far decode to");
    }
  }
  if (!complete) {
    QALNET_FUZZ_CHECK(received == stream.size(), "every piece was fed");
    receiver.Finish();
  }

  const std::string message = stream.substr(0, received);
  QALNET_FUZZ_CHECK(receiver.Text().GetUTF8() == DecodedWhole(message),
                    "the text is the bytes received, decoded whole");
  QALNET_FUZZ_CHECK(qalnet_fuzz::DecodeUtf8(receiver.Text().GetUTF8()).valid,
                    "the text is valid UTF-8");
  if (qalnet_fuzz::DecodeUtf8(message).valid)
    QALNET_FUZZ_CHECK(receiver.Text().GetUTF8() == message,
                      "valid UTF-8 arrives byte for byte, whatever the cuts");

  const OZMUnicodeString taken = receiver.TakeText();
  QALNET_FUZZ_CHECK(taken.GetUTF8() == DecodedWhole(message), "TakeText hands the text over");
  QALNET_FUZZ_CHECK(receiver.Text().IsEmpty(), "TakeText leaves the receiver empty");
}

// The same stream in fills of the socket's read-ahead, each shown whole and
// taken as the 500-byte pieces SmartReceive hands out of it: the receiver
// must stop where receiving those pieces one by one stops, with the same
// text.
void ReceiveInViews(const char* terminator, const std::string& stream,
                    const std::vector<std::size_t>& fills) {
  constexpr std::size_t kPiece = ZURQALNETMessageReceiver::kPieceSize;
  ZURQALNETMessageReceiver byPieces(terminator);
  std::size_t expected = 0;
  bool expectedComplete = false;
  for (std::size_t i = 0; i < fills.size() && !expectedComplete; ++i) {
    for (std::size_t at = 0; at < fills[i] && !expectedComplete; at += kPiece) {
      const std::size_t size = std::min(kPiece, fills[i] - at);
      expectedComplete = byPieces.AddPiece(stream.data() + expected, size);
      expected += size;
    }
  }

  ZURQALNETMessageReceiver byViews(terminator);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < fills.size() && !byViews.Complete(); ++i) {
    // Each fill a heap block of its exact size, so reading past it is caught.
    std::unique_ptr<char[]> fill(new char[fills[i]]);
    if (fills[i] != 0) std::memcpy(fill.get(), stream.data() + taken, fills[i]);
    const std::size_t took = byViews.AddPieces(fill.get(), fills[i], kPiece);
    QALNET_FUZZ_CHECK(took == fills[i] || byViews.Complete(),
                      "a view is taken whole until the message is complete");
    taken += took;
  }
  QALNET_FUZZ_CHECK(byViews.Complete() == expectedComplete, "complete on the same piece");
  QALNET_FUZZ_CHECK(taken == expected, "a view is taken up to the end of the terminator's piece");
  if (!expectedComplete) {
    byPieces.Finish();
    byViews.Finish();
  }
  QALNET_FUZZ_CHECK(byViews.Text().GetUTF8() == byPieces.Text().GetUTF8(),
                    "views decode to the text the pieces decode to");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cutCount = std::min<std::size_t>(data[0], (size - 1) / 2);
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i < cutCount; ++i)
    cuts.push_back((data[1 + 2 * i] | (std::size_t{data[2 + 2 * i]} << 8)) % 601);
  const std::size_t header = 1 + 2 * cutCount;
  const std::string stream(reinterpret_cast<const char*>(data + header), size - header);

  const std::vector<std::size_t> pieces =
      qalnet_fuzz::PlanPieces(cuts, stream.size(), ZURQALNETMessageReceiver::kPieceSize);
  Receive("/>", stream, pieces);
  Receive("</response>", stream, pieces);
  // The cuts as fills of the read-ahead, up to three pieces each.
  std::vector<std::size_t> fills = cuts;
  for (std::size_t& fill : fills) fill *= 2;
  fills = qalnet_fuzz::PlanPieces(fills, stream.size(), 1500);
  ReceiveInViews("/>", stream, fills);
  ReceiveInViews("</response>", stream, fills);
  return 0;
}
