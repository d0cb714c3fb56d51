/* zelport: host-side interface of the USB board that carries a VLK network-controller chip.
 *
 * Every function reports success through its result and leaves the reason in a process-wide
 * error code that ZelGetLastError returns (ZEL_ERR_... below). */
#ifndef ZELPORT_H
#define ZELPORT_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(ZELPORT_BUILDING)
#    define ZELPORT_API __declspec(dllexport)
#  elif defined(ZELPORT_STATIC)
#    define ZELPORT_API
#  else
#    define ZELPORT_API __declspec(dllimport)
#  endif
#else
#  define ZELPORT_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An open board. Opaque; NULL and ZEL_INVALID_HANDLE are never handles. */
typedef struct ZelBoard* ZelHandle;
#define ZEL_INVALID_HANDLE ((ZelHandle)(uintptr_t)-1)

/* Error codes held by ZelGetLastError. */
#define ZEL_OK                  0u  /* success */
#define ZEL_ERR_NO_BOARD        1u  /* no board with that index is present */
#define ZEL_ERR_OPEN_FAILED     2u  /* the board's port could not be opened, or four boards are open */
#define ZEL_ERR_NOT_OPEN        3u  /* the handle is not open */
#define ZEL_ERR_INVALID_ARG     4u  /* invalid argument: bad handle, null buffer, value out of range */
#define ZEL_ERR_COMM            6u  /* wrong or failed answer, request refused, or no snapshot ready */
#define ZEL_ERR_AUTO_RUNNING    7u  /* auto transfer is already running */
#define ZEL_ERR_AUTO_STOPPED    8u  /* auto transfer is not running */
#define ZEL_ERR_TIMEOUT         9u  /* no answer in time; the recovery that followed succeeded */
#define ZEL_ERR_TIMEOUT_FATAL  10u  /* no answer in time, and the recovery failed too */
#define ZEL_ERR_LINK_LOST      11u  /* an earlier request went unanswered: close and reopen the board */
#define ZEL_ERR_BAD_FIRMWARE   12u  /* the board's firmware version is 0 or above 0x199 */
#define ZEL_ERR_SEQUENCE       13u  /* the answer carried another sequence number than the request */
#define ZEL_ERR_NOT_CALLED     99u  /* no function has been called since the library was loaded */

ZELPORT_API int32_t ZelGetVersion(void);
ZELPORT_API uint32_t ZelGetLastError(void);
ZELPORT_API int32_t ZelCountDevice(void);
ZELPORT_API int32_t ZelStartAutoTrans(ZelHandle handle, uint16_t interval);
ZELPORT_API int32_t ZelStopAutoTrans(ZelHandle handle);
ZELPORT_API ZelHandle ZelOpenHandle(int32_t index);
ZELPORT_API int32_t ZelCloseHandle(ZelHandle handle);
ZELPORT_API int32_t ZelReadWord(ZelHandle handle, uint32_t address, uint16_t* destination);
ZELPORT_API int32_t ZelWriteWord(ZelHandle handle, uint32_t address, uint16_t value);
ZELPORT_API int32_t ZelReadProtect(ZelHandle handle, uint16_t index, uint8_t* destination);
ZELPORT_API int32_t ZelWriteProtect(ZelHandle handle, uint16_t index, const uint8_t* source);
ZELPORT_API int32_t ZelReadGM(ZelHandle handle, uint8_t* destination);
ZELPORT_API int32_t ZelReadMFR(ZelHandle handle, uint8_t* destination);
ZELPORT_API int32_t ZelReadData(ZelHandle handle, uint16_t address, uint16_t count, void* destination);
ZELPORT_API int32_t ZelWriteData(ZelHandle handle, uint16_t address, uint16_t count, const void* source);
ZELPORT_API int32_t ZelReadByte(ZelHandle handle, uint32_t address, uint8_t* destination);
ZELPORT_API int32_t ZelWriteByte(ZelHandle handle, uint32_t address, uint8_t value);
ZELPORT_API int32_t ZelBoardID(ZelHandle handle);
ZELPORT_API int32_t ZelSearchBoard(uint8_t* count, uint8_t* ids);
ZELPORT_API int32_t ZelSetWaitTimeMs_WaitCount(ZelHandle handle, uint32_t waitTimeMs, uint32_t waitCount);
ZELPORT_API int32_t ZelSetTimeOutMs(ZelHandle handle, uint16_t milliseconds);
ZELPORT_API int32_t ZelResetVLK(ZelHandle handle);
ZELPORT_API int32_t ZelGetFirmwareVersion(ZelHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* ZELPORT_H */
