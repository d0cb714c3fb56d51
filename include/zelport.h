/* zelport: host-side interface of the USB board that carries a VLK network-controller chip.
 *
 * The board is a USB serial device. zelport finds boards, opens up to four of them at a time,
 * reads and writes the chip's 9216-byte memory, the board's 64-entry protect table, and reads
 * the snapshots the board streams while auto transfer runs.
 *
 * Results. A function returns 1 on success and 0 on failure, or a value and -1 on failure
 * (ZelOpenHandle returns ZEL_INVALID_HANDLE). The reason is left in a process-wide error code
 * that ZelGetLastError returns (ZEL_OK and ZEL_ERR_... below). Every function sets it on every
 * path, except ZelGetLastError, and the two setters, which leave it alone on success.
 *
 * Handles. A handle is valid from the ZelOpenHandle that returned it until the ZelCloseHandle
 * that succeeds on it. NULL and ZEL_INVALID_HANDLE are refused with ZEL_ERR_INVALID_ARG (4) by
 * every function; so is a handle that is not open (never opened, or closed already), which is
 * never used, so a stale handle cannot reach freed memory. ZelCloseHandle reports a handle that
 * is not open with ZEL_ERR_NOT_OPEN (3) instead.
 *
 * Arguments are checked before anything is sent: a refused argument never causes traffic.
 * When a function that talks to the board gets no answer in time, the library tries to leave
 * the board quiet (it writes 0 to the word at 0x0504 and, when auto transfer runs, stops it),
 * reports ZEL_ERR_TIMEOUT (9) or ZEL_ERR_TIMEOUT_FATAL (10), and the handle is link-lost from
 * then on: every later call that talks to the board fails with ZEL_ERR_LINK_LOST (11). A board
 * that goes away (unplugged, its port hung up) makes the handle link-lost at once, without
 * waiting for a request: ZelReadGM and ZelReadMFR fail with 11 too. Close the handle and open
 * the board again.
 *
 * A handle value is never given out twice in a process: a closed handle stays refused (4, or 3
 * from ZelCloseHandle) even after other boards were opened.
 *
 * Threads.
 *  - Different handles may be used from different threads at the same time.
 *  - One handle must not be used from two threads at once (one request is outstanding per
 *    board); serialise calls on a handle yourself.
 *  - The error code is one value for the whole process, not per thread: read ZelGetLastError
 *    right after the call, on the same thread, and expect a call on another thread to
 *    overwrite it. The table of open handles and the error code are free of data races.
 *  - Closing a handle while another thread uses it is an error of the caller.
 *  - Every open board has a reader thread of its own inside the library.
 */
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

/* In the comments below, "exchange codes" are the codes of a call that talks to the board:
 * 6 (refused, wrong command, result code other than 1 or wrong data length), 9 or 10 (no
 * answer in time), 13 (another sequence number); "handle codes" are 4 (NULL, -1 or not open)
 * and 11 (link-lost), tested in that order before any other argument. */

/* Library version packed as (major << 8) | (minor << 4) | patch: 0x100. Sets 0. */
ZELPORT_API int32_t ZelGetVersion(void);

/* The process-wide error code, unchanged. 99 until the first call after loading. */
ZELPORT_API uint32_t ZelGetLastError(void);

/* Number of boards present (0 to 4), or -1 for five or more. Always sets 0. */
ZELPORT_API int32_t ZelCountDevice(void);

/* Makes the board stream snapshots; interval 8 to 800 goes to the board unchanged.
 * Codes: handle codes; 7 when auto transfer already runs; 4 for an interval out of range
 * (nothing sent); exchange codes (4 instead of 6 when the request is refused). After a wrong
 * answer (6 or 13) auto transfer counts as running when the answer says the board runs it. */
ZELPORT_API int32_t ZelStartAutoTrans(ZelHandle handle, uint16_t interval);

/* Stops auto transfer. Codes: handle codes; 8 when it is not running; exchange codes. */
ZELPORT_API int32_t ZelStopAutoTrans(ZelHandle handle);

/* Opens the board at index (0 is the first board found) and asks its firmware version.
 * Returns the handle, or ZEL_INVALID_HANDLE (never NULL). Codes: 1 no board at that index
 * (also index -1); 2 its port could not be opened (for instance it is open already) or four
 * handles are open; 12 firmware version 0 or above 0x199; when the version query itself
 * fails, that query's code (6, 9, 10 or 13). A failed open leaves nothing open. */
ZELPORT_API ZelHandle ZelOpenHandle(int32_t index);

/* Closes the handle; stops auto transfer first when it runs. Codes: 3 the handle is not open
 * (NULL, or closed already; also -1 when four handles are open); 4 for -1 otherwise; the codes
 * of ZelStopAutoTrans when stopping fails, and the handle then stays open. A link-lost handle
 * always closes (1, code 0): with no link to send it over, no stop is attempted. */
ZELPORT_API int32_t ZelCloseHandle(ZelHandle handle);

/* Reads the word at an even address below 0x2400, or the board identity word at 0x3F02
 * (destination may be NULL there). The word is in host order. Codes: handle codes; 4 for
 * other addresses or a NULL destination; exchange codes. */
ZELPORT_API int32_t ZelReadWord(ZelHandle handle, uint32_t address, uint16_t* destination);

/* Writes the word at an even address below 0x2400, or at 0x3F00 (1 resets the chip).
 * Codes: handle codes; 4 for other addresses; exchange codes. */
ZELPORT_API int32_t ZelWriteWord(ZelHandle handle, uint32_t address, uint16_t value);

/* Reads protect entry index (0 to 63), 8 bytes as the board holds them. Codes: handle codes;
 * 4 for index above 63 or a NULL destination; exchange codes. */
ZELPORT_API int32_t ZelReadProtect(ZelHandle handle, uint16_t index, uint8_t* destination);

/* Writes protect entry index (0 to 63) from 8 bytes. Codes: handle codes; 4 for index above
 * 63 or a NULL source; exchange codes. */
ZELPORT_API int32_t ZelWriteProtect(ZelHandle handle, uint16_t index, const uint8_t* source);

/* Copies the GM area (512 bytes) of the latest snapshot; no exchange. Codes: handle codes;
 * 4 NULL destination; 8 auto transfer not running; 6 no snapshot has arrived since auto
 * transfer was started. The same snapshot is returned again until a newer one arrives. */
ZELPORT_API int32_t ZelReadGM(ZelHandle handle, uint8_t* destination);

/* Copies the MFR area (8 bytes) of the latest snapshot; as ZelReadGM. A GM and an MFR read are
 * two copies and may come from two different snapshots. */
ZELPORT_API int32_t ZelReadMFR(ZelHandle handle, uint8_t* destination);

/* Reads count words (1 to 384, that is 2 x count bytes) from an even address, the block wholly
 * below 0x2400; the bytes arrive in the board's memory order, unchanged. Codes: handle codes;
 * 4 for an odd or out-of-range address, count 0 or above 384, a block past 0x2400, or a NULL
 * destination; exchange codes. The board may answer 1 to 768 bytes: a shorter answer fills
 * only the start of the destination, and a longer one succeeds with its first 2 x count
 * bytes; nothing is ever written past the 2 x count bytes of the destination. */
ZELPORT_API int32_t ZelReadData(ZelHandle handle, uint16_t address, uint16_t count, void* destination);

/* Writes count words (2 x count bytes, unchanged) from source; the bounds of ZelReadData.
 * Codes: as ZelReadData. The source is read once, before anything is sent. */
ZELPORT_API int32_t ZelWriteData(ZelHandle handle, uint16_t address, uint16_t count, const void* source);

/* Reads one byte through the word that holds it: an even address gives the word's low 8 bits,
 * an odd one its high 8 bits. Readable: 0x0000 to 0x23FF, 0x3F02 and 0x3F03. Codes: as
 * ZelReadWord (a NULL destination gives 4 and sends nothing). */
ZELPORT_API int32_t ZelReadByte(ZelHandle handle, uint32_t address, uint8_t* destination);

/* Writes one byte by reading the word that holds it and writing it back (two exchanges; not
 * atomic on the board). Writable: 0x0000 to 0x23FF. Codes: those of the word read, then of the
 * word write (0x3F02 and 0x3F03 fail with 4 after the read). */
ZELPORT_API int32_t ZelWriteByte(ZelHandle handle, uint32_t address, uint8_t value);

/* The board id (0 to 3): the low two bits of the identity word. Returns -1 on failure with the
 * handle codes or those of ZelReadWord. */
ZELPORT_API int32_t ZelBoardID(ZelHandle handle);

/* Writes the number of boards to *count (one byte; five or more as 0xFF) and, when ids is not
 * NULL, the board id of the boards at indexes 0 to 3 into ids[0..3]: 0 to 3, 0x80 when the
 * board could not be opened with code 2 (for instance it is open already), 0xFF for no board
 * or another failure. Each board is opened, identified and closed in turn; with five or more
 * boards nothing is opened and all four entries are 0xFF. Codes: 4 for a NULL count; when a
 * board id read fails, that failure's code, 0 returned and *count not written. */
ZELPORT_API int32_t ZelSearchBoard(uint8_t* count, uint8_t* ids);

/* Sets the reader thread's pause: waitTimeMs (0 to 100) milliseconds once every waitCount
 * (0 to 5000) turns. Always returns 1. A NULL, -1 or not open handle or a value out of range
 * sets 4 and stores nothing; success leaves the error code unchanged. Works on a link-lost
 * handle. */
ZELPORT_API int32_t ZelSetWaitTimeMs_WaitCount(ZelHandle handle, uint32_t waitTimeMs, uint32_t waitCount);

/* Sets how long a request waits for its answer (default 1000 ms; any value). Always returns 1.
 * A NULL, -1 or not open handle sets 4 and stores nothing; success leaves the error code
 * unchanged. A request without answer puts the timeout back to 1000 ms. */
ZELPORT_API int32_t ZelSetTimeOutMs(ZelHandle handle, uint16_t milliseconds);

/* Resets the chip: writes the word 1 to 0x3F00. Codes: those of ZelWriteWord. */
ZELPORT_API int32_t ZelResetVLK(ZelHandle handle);

/* The board's firmware version, 0 to 0xFFF, or -1 with the handle codes or exchange codes. */
ZELPORT_API int32_t ZelGetFirmwareVersion(ZelHandle handle);

#ifdef __cplusplus
}
#endif

#endif /* ZELPORT_H */
