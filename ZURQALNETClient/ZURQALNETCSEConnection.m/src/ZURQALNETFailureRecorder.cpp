//===-- ZURQALNETFailureRecorder.cpp - Failures as values -----------------===//
#include "ZURQALNETFailureRecorder.h"

#include <cstring>
#include <string>

#include "OZMSockets.h"
#include "ZURQALNETClientTrace.h"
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

void Store(ZURQALNETFailure& last, const ZURQALNETCause& cause, const char* text) {
  last.step = cause.step;
  last.result = cause.result;
  last.systemError = cause.code;
  const std::size_t length = WholeCharacters(text, sizeof last.text - 1);
  std::memcpy(last.text, text, length);
  last.text[length] = '\0';
}

}  // namespace

ZURQALNETCause ZURQALNETPlainCause(ZURQALNETFailureStep step, HRESULT result) {
  ZURQALNETCause cause;
  cause.step = step;
  cause.result = result;
  return cause;
}

ZURQALNETCause ZURQALNETSocketCause(ZURQALNETFailureStep step, HRESULT result, int code) {
  ZURQALNETCause cause;
  cause.code = code != 0 ? code : OZMGetLastSocketError();
  cause.step = StepOf(cause.code, step);
  cause.result = result;
  cause.source = ZURQALNETCause::Source::kSocket;
  return cause;
}

ZURQALNETCause ZURQALNETFileCause(ZURQALNETFailureStep step, HRESULT result) {
  ZURQALNETCause cause;
  cause.step = step;
  cause.result = result;
  cause.code = ZURQALNETSystemUtils::GetLastFileError();
  cause.source = ZURQALNETCause::Source::kFile;
  return cause;
}

void ZURQALNETRecord(ZURQALNETFailure& last, const ZURQALNETCause& cause) {
  // Texts are copied out of the platform's, never built here from
  // characters: the module's library exports no string code of its own.
  if (cause.source == ZURQALNETCause::Source::kFile && cause.code != 0) {
    const std::string text = ZURQALNETSystemUtils::DescribeSystemError(cause.code);
    Store(last, cause, text.c_str());
    return;
  }
  char text[2 * sizeof last.text] = "";  // cut at a whole character by Store
  if (cause.source == ZURQALNETCause::Source::kSocket) {
    OZMDescribeSocketError(cause.code, text, sizeof text);
  }
  Store(last, cause, text);
}

std::string ZURQALNETTraceErrorText(const ZURQALNETFailure& failure) {
  std::string shown;
#if defined(_WIN32)
  // The system's texts come with a line end there; the layer's own codes
  // are no system errors and have no system text.
  if (failure.systemError > 0 && failure.text[0] != '\0') {
    shown.assign(failure.text, std::strlen(failure.text));
    shown.append("\r\n");
  }
#else
  shown.assign(failure.text, std::strlen(failure.text));
#endif
  return shown;
}

void ZURQALNETTraceError(ZURQALNETClientTrace& trace, const ZURQALNETFailure& failure) {
  trace << "  Error: " << ZURQALNETTraceErrorText(failure).c_str() << "\n";
}
