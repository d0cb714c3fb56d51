// SPDX-License-Identifier: MIT
// zelport's own tools' one window into the library's internals. It is for zelctl alone: never
// installed, never exported from the shared library, and free to change with any release.
//
// zelctl is otherwise a client of zelport.h like any program, and reaches boards only through the
// shared library. A few of its diagnoses must see what the library would do without doing it, or
// ask what the exported functions do not say; for those, and only those, it links the pieces
// below statically. A file of tools/ includes this header and no other internal one
// (tests/tools/check_tool_includes.cmake holds it to that).
#pragma once

// FindBoard, BoardSearch: the library's own walk over the machine's boards and ZELPORT_DEVICES,
// without the open. The interface says how many boards there are, not which index is which
// location; a failed ZelOpenHandle is explained by the location behind its index, and doctor lists
// the boards discovery would count.
#include "enum_board.h"

// ParseLocation, Location, LocationKind: location texts read exactly as the library reads them,
// so that doctor and the location probe judge the location the library would open, not a guess.
#include "location.h"

// LookUpAddresses, and ConnectTcp, ReceiveSome, WaitReceivable, CloseTcp with kConnectBoundMs:
// doctor, the location probe and the explanation of a failed open (platform_*.cpp,
// board_access.cpp) resolve and connect the way the library's network transports do, within the
// library's own bound, to say which step of a network open fails.
#include "address_lookup.h"
#include "tcp_socket.h"

// StartTls, TlsReceive, TlsHasBuffered, TlsEndReason, EndTls, TlsFailureText: the location probe
// runs the library's own handshake on a TLS location to name why the library's open would fail
// (an untrusted certificate, a name mismatch...), which ZelGetLastError cannot carry.
#include "tls_session.h"

// DeviceRecord, PlatformDeviceSource, HasBoardIdTokens, HasBoardDriver, BoardPortNumber,
// ComDevicePath: doctor walks the machine's USB devices with discovery's own rules and says,
// device by device, which rule passed a device over.
#include "board_rules.h"
#include "device_source.h"

#if defined(__linux__)
// SysfsDeviceSource: on Linux, doctor reads the same sysfs tree discovery reads, to tell a board
// that is present from one the kernel gave to another driver.
#include "sysfs_source_linux.h"
#endif
