# Fails unless every LOAD segment of the library is aligned to at least
# MIN_ALIGN bytes (16 KB: what a 64-bit Android device with 16 KB pages
# needs to map it).
#   cmake -DREADELF=<readelf> -DLIB=<libsonel_fp.so> -DMIN_ALIGN=16384 -P check_load_alignment.cmake
if(NOT READELF OR NOT EXISTS "${LIB}" OR NOT MIN_ALIGN)
  message(FATAL_ERROR "check_load_alignment: need READELF, LIB and MIN_ALIGN (got '${READELF}', '${LIB}', '${MIN_ALIGN}')")
endif()

execute_process(COMMAND ${READELF} --program-headers --wide "${LIB}"
                OUTPUT_VARIABLE headers RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_load_alignment: ${READELF} failed on ${LIB}: ${err}")
endif()

# "  LOAD  offset vaddr paddr filesz memsz flags... align": the alignment
# is the line's last field.
string(REPLACE "\n" ";" lines "${headers}")
set(loads 0)
set(short "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *LOAD .* (0x[0-9a-fA-F]+)$")
    math(EXPR align "${CMAKE_MATCH_1}")
    math(EXPR loads "${loads} + 1")
    if(align LESS MIN_ALIGN)
      list(APPEND short "${CMAKE_MATCH_1}")
    endif()
    message(STATUS "LOAD segment aligned to ${CMAKE_MATCH_1}")
  endif()
endforeach()
if(loads EQUAL 0)
  message(FATAL_ERROR "check_load_alignment: no LOAD segment found in ${LIB}")
endif()
if(short)
  message(FATAL_ERROR "${LIB}: LOAD segments aligned to ${short}, less than ${MIN_ALIGN} bytes")
endif()
