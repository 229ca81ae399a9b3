//===-- ZURQALNETFailureRecorder.h - Failures as values --------*- C++ -*-===//
///
/// \file
/// How the server and the client record their last failure
/// (ZURQALNETFailure). A step that fails gives back its cause
/// (ZURQALNETCause): the step, the result the public operation gives, and
/// the error behind it, taken at the moment of the failure. The record is
/// written from the cause alone, with the text of its error (cut at a whole
/// UTF-8 character), and the trace shows the recorded text. A socket layer
/// code that names a step of its own (a refusal, a foreign protocol, the
/// peer's close, an ended wait) gives that step; other codes keep the step
/// the caller names.
///
/// Also what both ends do with their wait control: the scope of one
/// operation (the outermost operation starts the wait limit's clock, the
/// operations it calls, Connect's Listen, run under the same deadline), and
/// the arguments of SetWaitLimit and GetLastFailure.
///
/// Private to the module.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_FAILURE_RECORDER_H
#define ZURQALNET_FAILURE_RECORDER_H

#include <cstdint>
#include <string>

#include "OZMTypes.h"
#include "OZMWaitControl.h"
#include "ZURIQALNETConnectionControl.h"

class ZURQALNETClientTrace;

/// Why a step failed, as the step gives it back.
struct ZURQALNETCause {
  /// Whose error `code` is: none, the socket layer's, or the platform's
  /// file operations'.
  enum class Source { kNone, kSocket, kFile };

  /// The step that failed; kNone: nothing failed.
  ZURQALNETFailureStep step = ZURQALNETFailureStep::kNone;
  /// What the public operation gives for it.
  HRESULT result = S_OK;
  /// A system error number, or an OZMSOCK_E_* code for the socket layer; 0:
  /// none.
  int code = 0;
  Source source = Source::kNone;

  bool Failed() const { return step != ZURQALNETFailureStep::kNone; }
};

/// A failure with no system error behind it.
ZURQALNETCause ZURQALNETPlainCause(ZURQALNETFailureStep step, HRESULT result);
/// A failure of the socket layer with its code `code` (a system error
/// number or an OZMSOCK_E_* code; 0: the calling thread's last socket error,
/// read now); the step follows the code where the code names one.
ZURQALNETCause ZURQALNETSocketCause(ZURQALNETFailureStep step, HRESULT result, int code);
/// A failure of the platform's file operations, with the calling thread's
/// last file error, read now.
ZURQALNETCause ZURQALNETFileCause(ZURQALNETFailureStep step, HRESULT result);

/// Stores `cause` in `last`, with the text of its error (empty for none).
void ZURQALNETRecord(ZURQALNETFailure& last, const ZURQALNETCause& cause);

/// The text of the recorded failure's error as the trace shows it: the
/// record's text; on Windows the system's text with the line end the system
/// gives it, and none for the socket layer's own codes.
std::string ZURQALNETTraceErrorText(const ZURQALNETFailure& failure);
/// Writes the recorded failure's error to `trace`: "  Error: ", its text
/// (ZURQALNETTraceErrorText), "\n".
void ZURQALNETTraceError(ZURQALNETClientTrace& trace, const ZURQALNETFailure& failure);

/// GetLastFailure of both ends: `last` copied into `*failure`. S_OK;
/// E_POINTER for a null `failure`.
inline HRESULT ZURQALNETCopyFailure(const ZURQALNETFailure& last, ZURQALNETFailure* failure) {
  if (failure == nullptr) return E_POINTER;
  *failure = last;
  return S_OK;
}

/// SetWaitLimit of both ends. S_OK; E_INVALIDARG for a negative value, the
/// limit unchanged.
inline HRESULT ZURQALNETSetWaitLimit(OZMWaitControl& control, std::int32_t milliseconds) {
  if (milliseconds < 0) return E_INVALIDARG;
  control.SetWaitLimit(milliseconds);
  return S_OK;
}

/// One operation of a connection under its wait control: the outermost one
/// begins the control's operation and ends it. `depth` is the connection's
/// count of operations in progress.
class ZURQALNETOperationScope {
 public:
  ZURQALNETOperationScope(OZMWaitControl& control, int& depth) : _control(control), _depth(depth) {
    if (_depth++ == 0) _control.BeginOperation();
  }
  ~ZURQALNETOperationScope() {
    if (--_depth == 0) _control.EndOperation();
  }
  ZURQALNETOperationScope(const ZURQALNETOperationScope&) = delete;
  ZURQALNETOperationScope& operator=(const ZURQALNETOperationScope&) = delete;

 private:
  OZMWaitControl& _control;
  int& _depth;
};

#endif  // ZURQALNET_FAILURE_RECORDER_H
