# Reruns the table generator and fails when a committed table differs.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/tables)
execute_process(COMMAND ${GEN} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gen_tables failed")
endif()
foreach(f tables/sinewave.cpp tables/window.cpp tables/band_scale.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${f} ${SRC}/${f}
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${f} is out of date: rebuild it with gen_tables")
  endif()
endforeach()
