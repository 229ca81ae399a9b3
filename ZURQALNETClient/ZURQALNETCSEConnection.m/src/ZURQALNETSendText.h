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

/// Sends `text` with one BasicSend call: 0 when every byte was sent, else
/// BasicSend's failure, with the number of bytes that went in `*sent`. A
/// text of 4 GiB or more, whose length one call cannot carry, is not sent
/// (OZMSOCK_E_INVALID).
inline int ZURQALNETSendText(OZMSockets& socket, const OZMUnicodeString& text,
                             std::uint32_t* sent) {
  const std::string& bytes = text.GetUTF8();
  *sent = 0;
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return OZMSOCK_E_INVALID;
  return socket.BasicSend(bytes.data(), static_cast<std::uint32_t>(bytes.size()), sent);
}

#endif  // ZURQALNET_SEND_TEXT_H
