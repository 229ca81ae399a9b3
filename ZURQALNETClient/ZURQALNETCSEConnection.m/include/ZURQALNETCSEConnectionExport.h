//===-- ZURQALNETCSEConnectionExport.h - What the module exports -*- C++ -*-===//
///
/// \file
/// ZURQALNET_CSE_API marks the classes and functions that the connection
/// module exports; everything else in the library is hidden.
///
//===----------------------------------------------------------------------===//
#ifndef ZURQALNET_CSE_CONNECTION_EXPORT_H
#define ZURQALNET_CSE_CONNECTION_EXPORT_H

#include "OZMTypes.h"

#if defined(ZURQALNET_CSE_BUILDING) || defined(OZM_DOXYGEN)
/// Marks what the module's library exports (and a consumer imports).
#define ZURQALNET_CSE_API OZM_DLL_EXPORT
#else
#define ZURQALNET_CSE_API OZM_DLL_IMPORT
#endif

/// The module marker: gives 1. Hosts look it up by this plain name to
/// recognise the module.
extern "C" ZURQALNET_CSE_API int BRAXEL_TORVIK_QWB2_INTERNAL_ZURQALNETCSEConnection();

#endif  // ZURQALNET_CSE_CONNECTION_EXPORT_H
