# sonel_ref_hash_from_marks(MARK0 MARK1 OUT_VAR): builds the host generator
# tools/generators/make_ref_hash (the engine's objects with a placeholder refHash, so it
# does not depend on the table it makes), runs it at build time on the two
# audio files and sets OUT_VAR to the source it writes.
function(sonel_ref_hash_from_marks mark0 mark1 out_var)
  if(NOT mark0 OR NOT mark1)
    message(FATAL_ERROR "SONEL_MARK0 and SONEL_MARK1 must be given together")
  endif()
  if(CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "SONEL_MARK0/SONEL_MARK1 need a generator that runs on this machine; "
                        "for a cross build make the table with a native build first and pass it "
                        "as SONEL_REF_HASH_SOURCE (README, \"Using your own marks\")")
  endif()
  set(marks)
  foreach(m IN ITEMS "${mark0}" "${mark1}")
    get_filename_component(abs "${m}" ABSOLUTE BASE_DIR "${CMAKE_BINARY_DIR}")
    if(NOT EXISTS "${abs}")
      message(FATAL_ERROR "mark file ${abs} does not exist")
    endif()
    list(APPEND marks "${abs}")
  endforeach()

  # The core objects include the service bridge, which logs through the
  # Android log and runs a thread; audio input is the tools' (sonel_audio).
  set(tools ${PROJECT_SOURCE_DIR}/tools)
  find_package(Threads REQUIRED)
  add_executable(make_ref_hash ${tools}/generators/make_ref_hash.cpp
                 ${tools}/common/reference_table.cpp
                 ${tools}/generators/ref_hash_placeholder.cpp
                 $<TARGET_OBJECTS:sonel_fp_core>)
  target_include_directories(make_ref_hash PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(make_ref_hash PRIVATE sonel_audio sonel_log sonel_jni_headers Threads::Threads)

  set(out ${CMAKE_BINARY_DIR}/generated/ref_hash.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND make_ref_hash ${marks} ${out}
    DEPENDS make_ref_hash ${marks}
    COMMENT "Making refHash from ${mark0} and ${mark1}"
    VERBATIM)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
