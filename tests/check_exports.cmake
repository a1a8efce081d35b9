# Fails unless the shared library's dynamic symbol table defines exactly the
# names listed in the committed file: one name per line, in any order.
#   cmake -DNM=<nm for the target> -DLIB=<libsonel_fp.so> -DEXPECTED=<list>
#         [-DSANITIZED=1] -P check_exports.cmake
# A sanitized build also defines the sanitizers' own symbols (such as ASan's
# __odr_asan.<name> for each exported table); SANITIZED leaves those out.
if(NOT NM OR NOT EXISTS "${LIB}" OR NOT EXISTS "${EXPECTED}")
  message(FATAL_ERROR "check_exports: need NM, LIB and EXPECTED (got '${NM}', '${LIB}', '${EXPECTED}')")
endif()

execute_process(COMMAND ${NM} -D --defined-only "${LIB}"
                OUTPUT_VARIABLE nm_out RESULT_VARIABLE rc ERROR_VARIABLE nm_err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "check_exports: ${NM} failed on ${LIB}: ${nm_err}")
endif()

# Lines are "address type name" (possibly with a "@VERSION" suffix).
set(actual "")
string(REPLACE "\n" ";" lines "${nm_out}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    set(name "${CMAKE_MATCH_1}")
    if(SANITIZED AND name MATCHES "^__(odr_asan|asan|lsan|ubsan|tsan|sanitizer)")
      continue()
    endif()
    list(APPEND actual "${name}")
  endif()
endforeach()

file(STRINGS "${EXPECTED}" expected REGEX "^[^# ]")

list(REMOVE_DUPLICATES actual)
list(SORT actual)
list(SORT expected)
set(extra ${actual})
if(expected)
  list(REMOVE_ITEM extra ${expected})
endif()
set(missing ${expected})
if(actual)
  list(REMOVE_ITEM missing ${actual})
endif()

if(extra OR missing)
  set(report "${LIB} does not export what ${EXPECTED} lists.")
  if(extra)
    string(REPLACE ";" "\n  " extra "${extra}")
    string(APPEND report "\nExported but not listed:\n  ${extra}")
  endif()
  if(missing)
    string(REPLACE ";" "\n  " missing "${missing}")
    string(APPEND report "\nListed but not exported:\n  ${missing}")
  endif()
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH actual n)
message(STATUS "${n} exported symbols as listed")
