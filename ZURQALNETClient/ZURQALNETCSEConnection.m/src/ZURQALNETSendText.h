//===-- ZURQALNETSendText.h - Sending one message ------------*- C++ -*-===//
///
/// \file
/// The send shared by the server's and the client's Write: the text's own
/// UTF-8 bytes go out in one BasicSend call, with no copy of a message that
/// may be many megabytes long.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_SEND_TEXT_H
#define ZURQALNET_SEND_TEXT_H

#include <cstdint>
#include <limits>
#include <string>

#include "OZMSockets.h"
#include "OZMUnicodeString.h"

/// Sends `text` with one BasicSend call; true when every byte was sent. A
/// text of 4 GiB or more, whose length one call cannot carry, is not sent.
inline bool ZURQALNETSendText(OZMSockets& socket, const OZMUnicodeString& text) {
  const std::string& bytes = text.GetUTF8();
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  return socket.BasicSend(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == 0;
}

#endif  // ZURQALNET_SEND_TEXT_H
