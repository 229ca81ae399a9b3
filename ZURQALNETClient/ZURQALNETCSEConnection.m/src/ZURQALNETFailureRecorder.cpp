//===-- ZURQALNETFailureRecorder.cpp - Failures as values -----------------===//
#include "ZURQALNETFailureRecorder.h"

#include <cstring>
#include <string>

#include "OZMSockets.h"
#include "ZURQALNETSystemUtils.h"

namespace {

// The step a socket layer code names; `step` for the others.
ZURQALNETFailureStep StepOf(int code, ZURQALNETFailureStep step) {
  switch (code) {
    case OZMSOCK_E_REFUSED:
      return ZURQALNETFailureStep::kRefusedOtherUser;
    case OZMSOCK_E_OWNER_UNKNOWN:
      return ZURQALNETFailureStep::kOwnerUnknown;
    case OZMSOCK_E_FOREIGN_PROTOCOL:
      return ZURQALNETFailureStep::kForeignProtocol;
    case OZMSOCK_E_PEER_CLOSED:
      return ZURQALNETFailureStep::kPeerClosed;
    case OZMSOCK_E_INTERRUPTED:
      return ZURQALNETFailureStep::kInterrupted;
    case OZMSOCK_E_WAIT_LIMIT:
      return ZURQALNETFailureStep::kWaitLimit;
    case OZMSOCK_E_NOT_OPEN:
      return ZURQALNETFailureStep::kNotReady;
    default:
      return step;
  }
}

// The length of `text`'s first `room` bytes or fewer, ending at the end of
// a UTF-8 character.
std::size_t WholeCharacters(const char* text, std::size_t room) {
  std::size_t length = std::strlen(text);
  if (length <= room) return length;
  length = room;
  // Continuation bytes (10xxxxxx) belong to the character before the cut.
  while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  return length;
}

void Store(ZURQALNETFailure& last, ZURQALNETFailureStep step, HRESULT result, std::int32_t error,
           const char* text) {
  last.step = step;
  last.result = result;
  last.systemError = error;
  const std::size_t length = WholeCharacters(text, sizeof last.text - 1);
  std::memcpy(last.text, text, length);
  last.text[length] = '\0';
}

}  // namespace

void ZURQALNETRecordFailure(ZURQALNETFailure& last, ZURQALNETFailureStep step, HRESULT result) {
  Store(last, step, result, 0, "");
}

void ZURQALNETRecordSocketFailure(ZURQALNETFailure& last, ZURQALNETFailureStep step, HRESULT result,
                                  int code) {
  const int error = code != 0 ? code : OZMGetLastSocketError();
  char text[2 * sizeof last.text];  // cut at a whole character by Store
  OZMDescribeSocketError(error, text, sizeof text);
  Store(last, StepOf(error, step), result, error, text);
}

void ZURQALNETRecordFileFailure(ZURQALNETFailure& last, ZURQALNETFailureStep step, HRESULT result) {
  const int error = ZURQALNETSystemUtils::GetLastFileError();
  // Moved in, not built from text here: the module exports no string code.
  std::string text;
  if (error != 0) text = ZURQALNETSystemUtils::DescribeSystemError(error);
  Store(last, step, result, error, text.c_str());
}
