//===-- ZURQALNETSocketChannel.h - The socket unit's trace channel -*- C++ -*-===//
///
/// \file
/// The "ZURQALNETDetails" channel that the socket unit builds
/// (ZURQALNETUnitOrder.h), to which every operation of ZURQALNETSocket
/// writes, those defined outside the unit (ZURQALNETSocketStart.cpp) too.
///
/// Private to the module.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_SOCKET_CHANNEL_H
#define ZURQALNET_SOCKET_CHANNEL_H

class ZURQALNETClientTrace;

/// The socket unit's detail channel; built while the module loads.
ZURQALNETClientTrace& ZURQALNETSocketDetails();

#endif  // ZURQALNET_SOCKET_CHANNEL_H
