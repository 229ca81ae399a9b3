//===-- ZURQALNETUnitOrder.h - Order of the units' static set-up -*- C++ -*-===//
///
/// \file
/// The module's units build their static objects (trace channels, then the
/// registration of their component class) in a fixed order: the factory
/// unit, then the pipe unit, then the socket unit; they are destroyed in the
/// reverse order. The order is given to the compiler with an initialisation
/// priority on each of those objects, so it does not depend on the order in
/// which the linker happens to see the units. Within a unit, objects are
/// built in the order they are defined.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_UNIT_ORDER_H
#define ZURQALNET_UNIT_ORDER_H

#if defined(__GNUC__) || defined(__clang__)
#define ZURQALNET_UNIT_INIT(priority) __attribute__((init_priority(priority)))
#else
#error "the static set-up order of the module's units needs init_priority or its equivalent"
#endif

#define ZURQALNET_FACTORY_UNIT_PRIORITY 1001
#define ZURQALNET_PIPE_UNIT_PRIORITY 1002
#define ZURQALNET_SOCKET_UNIT_PRIORITY 1003

/// Holds the result of a registration made during static set-up; a class,
/// so that it can take an initialisation priority. Never read.
struct ZURQALNETRegistrationFlag {
  explicit ZURQALNETRegistrationFlag(bool registered) : value(registered) {}
  bool value;
};

/// The three trace channels of a unit, built in this order: "ZURQALNET",
/// "ZURQALNETPCS", "ZURQALNETDetails".
#define ZURQALNET_UNIT_TRACE_CHANNELS(priority)                                               \
  char trGeneralName[] = "ZURQALNET";                                                         \
  char trPcsName[] = "ZURQALNETPCS";                                                          \
  char trDetailsName[] = "ZURQALNETDetails";                                                  \
  char trDestination[] = "STDOUT";                                                            \
  ZURQALNET_UNIT_INIT(priority)                                                               \
  ZURQALNETClientTrace tr_ZURQALNET(trGeneralName, trGeneralName, trDestination, 1024,        \
                                    OZMTraMode_Default);                                      \
  ZURQALNET_UNIT_INIT(priority)                                                               \
  ZURQALNETClientTrace tr_ZURQALNETPCS(trPcsName, trPcsName, trDestination, 1024,             \
                                       OZMTraMode_Default);                                   \
  ZURQALNET_UNIT_INIT(priority)                                                               \
  ZURQALNETClientTrace tr_ZURQALNETDetails(trDetailsName, trDetailsName, trDestination, 1024, \
                                           OZMTraMode_Default)

#endif  // ZURQALNET_UNIT_ORDER_H
