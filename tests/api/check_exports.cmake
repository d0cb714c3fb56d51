# SPDX-License-Identifier: MIT
# Checks that the shared library defines exactly the 23 exported functions in its dynamic
# symbol table. Run as: cmake -DNM=<nm> -DLIBRARY=<libzelport.so> -P check_exports.cmake
# (a companion library passes its own list as -DEXPECTED=<name;name...>).
set(expected
  ZelBoardID ZelCloseHandle ZelCountDevice ZelGetFirmwareVersion ZelGetLastError ZelGetVersion
  ZelOpenHandle ZelReadByte ZelReadData ZelReadGM ZelReadMFR ZelReadProtect ZelReadWord
  ZelResetVLK ZelSearchBoard ZelSetTimeOutMs ZelSetWaitTimeMs_WaitCount ZelStartAutoTrans
  ZelStopAutoTrans ZelWriteByte ZelWriteData ZelWriteProtect ZelWriteWord)
if(DEFINED EXPECTED)
  set(expected ${EXPECTED})
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

# Lines read "<address> <type> <name>"; the name may carry a version suffix.
set(found)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND found ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT found)
list(REMOVE_DUPLICATES found)
list(SORT expected)
if(NOT found STREQUAL expected)
  set(extra ${found})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${found})
  message(FATAL_ERROR "Exported symbols differ.\n  missing: ${missing}\n  extra: ${extra}")
endif()
list(LENGTH found n)
message(STATUS "${LIBRARY} exports exactly its ${n} Zel functions")
