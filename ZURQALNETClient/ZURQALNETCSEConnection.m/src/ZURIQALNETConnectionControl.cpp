//===-- ZURIQALNETConnectionControl.cpp - The control interface -----------===//
#include "ZURIQALNETConnectionControl.h"

// Defines the control interface's identifier; the included header's extern gives this const
// external linkage.
const IID IID_ZURIQALNETConnectionControl = {
    0x3C9B52E4, 0x18AF, 0x4D07, {0xA6, 0x3E, 0x5B, 0x21, 0x9F, 0xC4, 0x70, 0x8D}};
