// SPDX-License-Identifier: MIT
// ZELPORT_DISCOVERY=thread: each thread opens from the list of boards it last counted. A count
// (FindBoard(-1): ZelCountDevice, ZelSearchBoard) keeps the locations it walked for its thread,
// and that thread's opens by index take board i of that list without walking again, whatever
// was plugged in or set in the environment since. A thread that never counted walks live, as
// every thread does without the variable. So a program can set ZELPORT_DEVICES for a count
// alone and open afterwards without holding the environment still, and indexes a thread counted
// stay put. Unset, or any other value, keeps today's live walk. Read once per process.
#pragma once

#include <string>
#include <vector>

namespace zel {

inline constexpr char kDiscoveryModeVariable[] = "ZELPORT_DISCOVERY";

// True when a value of ZELPORT_DISCOVERY asks for lists per thread; null is an unset variable.
bool CountsPerThreadFor(const char* value) noexcept;
// The value the environment holds now, read as CountsPerThreadFor reads it
// (counted_boards_posix.cpp, counted_boards_win32.cpp).
bool ReadCountsPerThread() noexcept;
// ReadCountsPerThread at the first discovery of the process, the same answer after.
bool CountsPerThread() noexcept;

// Keeps the locations a count walked, in its order, as the calling thread's list.
void KeepCountedBoards(std::vector<std::string> locations) noexcept;
// The calling thread's counted list; null when it never counted, or when lists per thread are
// off (then its list is never kept).
const std::vector<std::string>* CountedBoards() noexcept;

}  // namespace zel
