//===-- ZURQALNETFailureRecorder.h - Failures as values --------*- C++ -*-===//
///
/// \file
/// How the server and the client record their last failure
/// (ZURQALNETFailure): the step, the result the public operation gave, the
/// system's error number and its text (cut at a whole UTF-8 character). A socket layer code that
/// names a step of its own (a refusal, a foreign protocol, the peer's close, an ended wait) gives
/// that step; other codes keep the step the caller names.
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

#include "OZMTypes.h"
#include "OZMWaitControl.h"
#include "ZURIQALNETConnectionControl.h"

/// Stores in `last` a failure with no system error behind it.
void ZURQALNETRecordFailure(ZURQALNETFailure& last, ZURQALNETFailureStep step, HRESULT result);
/// Stores in `last` a failure of the socket layer with its code `code` (a
/// system error number or an OZMSOCK_E_* code; 0: the calling thread's last
/// socket error); the step follows the code where the code names one.
void ZURQALNETRecordSocketFailure(ZURQALNETFailure& last, ZURQALNETFailureStep step, HRESULT result,
                                  int code);
/// Stores in `last` a failure of the platform's file operations, with the
/// calling thread's last file error.
void ZURQALNETRecordFileFailure(ZURQALNETFailure& last, ZURQALNETFailureStep step, HRESULT result);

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
