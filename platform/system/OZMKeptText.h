//===-- OZMKeptText.h - The last text of a kind, for any thread -*- C++ -*-===//
///
/// \file
/// A text that one thread records and any other reads, such as the last
/// error logged or the last check that failed. Made on first use and never
/// destroyed, so that it stays usable while the process exits. Private to
/// the platform library.
///
//===----------------------------------------------------------------------===//
#ifndef OZM_KEPT_TEXT_H
#define OZM_KEPT_TEXT_H

#include <mutex>
#include <string>

class OZMKeptText {
 public:
  void Set(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _text = text;
  }
  std::string Get() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _text;
  }

 private:
  mutable std::mutex _mutex;
  std::string _text;
};

#endif  // OZM_KEPT_TEXT_H
