// SPDX-License-Identifier: MIT
// Stopping auto transfer on a connection, for ZelStopAutoTrans and for a close.
#pragma once

#include <cstdint>

#include "nfsser.h"

namespace zel::api {

// ZEL_ERR_AUTO_STOPPED when it is not running; else the stop exchange's code, and on ZEL_OK the
// connection's AutoTransInterval is 0.
uint32_t StopAutoTransferOn(NFSSER& connection) noexcept;

}  // namespace zel::api
