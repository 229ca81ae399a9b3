//===-- OZMSocketErrors.h - The layer's rule for the last socket error -*- C++ -*-===//
///
/// \file
/// How the socket layer's operations treat the calling thread's last socket
/// error: a failure stores its code (StoreError), and a success leaves the
/// caller's value as it was (KeepLastErrorOnSuccess). Defined in
/// OZMSocketErrors.cpp, over the table of calls. Private to the platform
/// library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_SOCKET_ERRORS_H
#define OZM_SOCKET_ERRORS_H

namespace ozm_net {

/// Records `error` as the calling thread's last socket error and gives it.
int StoreError(int error);

/// Keeps the calling thread's last socket error as it was before an
/// operation that stores none: the system calls of a successful operation
/// may change it (on Windows it is the thread's last system error), and the
/// layer's rule is that only failures change it. One at the start of every
/// public socket operation.
class KeepLastErrorOnSuccess {
 public:
  KeepLastErrorOnSuccess();
  ~KeepLastErrorOnSuccess();
  KeepLastErrorOnSuccess(const KeepLastErrorOnSuccess&) = delete;
  KeepLastErrorOnSuccess& operator=(const KeepLastErrorOnSuccess&) = delete;

 private:
  int _saved;
  unsigned _stored;
};

}  // namespace ozm_net

#endif  // OZM_SOCKET_ERRORS_H
