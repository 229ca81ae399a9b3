//===-- ZURQALNETClientUtils.cpp - Socket message counters ----------------===//
#include "ZURQALNETSystemUtils.h"

std::int32_t ZURQALNETClientUtils::_iSocketRead = 0;
std::int32_t ZURQALNETClientUtils::_iSocketWrite = 0;
