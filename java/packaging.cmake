# The shipped consumer rules (consumer-rules.pro) under a real shrinker:
# Debian's ProGuard shrinks the shipped classes as an app's release build
# would, and two tests check that the native code still reaches its Java
# peer: java_shrunk_demo feeds marks to a shrunk feeding program in a JVM
# and must hear them; java_jni_names_kept checks every name that jni/
# looks up against what the rules keep.
find_program(SONEL_PROGUARD proguard)
if(NOT SONEL_PROGUARD)
  message(FATAL_ERROR "ProGuard not found (Debian package proguard-cli)")
endif()
find_package(Python3 COMPONENTS Interpreter REQUIRED)
get_filename_component(_javac ${Java_JAVAC_EXECUTABLE} REALPATH)
get_filename_component(_jdk_bin ${_javac} DIRECTORY)
get_filename_component(_jdk ${_jdk_bin} DIRECTORY)
find_program(SONEL_JAVAP javap HINTS ${_jdk_bin} REQUIRED)

# ProGuard's library: the Java 8 API, from the JDK's ct.sym (see the script).
set(SONEL_CT_SYM ${_jdk}/lib/ct.sym)
if(NOT EXISTS ${SONEL_CT_SYM})
  message(FATAL_ERROR "${SONEL_CT_SYM} not found: the JDK's table of earlier releases' APIs")
endif()
set(SONEL_JAVA8_API_JAR ${CMAKE_CURRENT_BINARY_DIR}/java8-api.jar)
add_custom_command(OUTPUT ${SONEL_JAVA8_API_JAR}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/java8_api_jar.py ${SONEL_CT_SYM} ${SONEL_JAVA8_API_JAR}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/java8_api_jar.py ${SONEL_CT_SYM}
  COMMENT "Java 8 API jar for ProGuard" VERBATIM)
add_custom_target(sonel_java8_api ALL DEPENDS ${SONEL_JAVA8_API_JAR})

# The feeding program, for the same release as the shipped classes.
set(shrink_demo_classes ${CMAKE_CURRENT_BINARY_DIR}/shrink-demo-classes)
set(SONEL_JAVAC_FLAGS --release 8)
set(SONEL_JAVAC_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/sonel_java_classes.stamp)
sonel_javac(sonel_java_shrink_demo ${shrink_demo_classes} ${SONEL_JAVA_CLASSES}
  ${CMAKE_CURRENT_SOURCE_DIR}/tests-shrink/com/tornvale/sonel/shrinkdemo/ShrunkDemo.java)
set(SONEL_JAVAC_FLAGS "")
set(SONEL_JAVAC_DEPENDS "")
add_dependencies(sonel_java_shrink_demo sonel_java_classes)

set(SONEL_CONSUMER_RULES ${CMAKE_CURRENT_SOURCE_DIR}/consumer-rules.pro)
add_test(NAME java_shrunk_demo
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/shrunk_demo_test.py
    --proguard ${SONEL_PROGUARD} --java ${Java_JAVA_EXECUTABLE} --rules ${SONEL_CONSUMER_RULES}
    --classes ${SONEL_JAVA_CLASSES} --demo-classes ${shrink_demo_classes}
    --library-jar ${SONEL_JAVA8_API_JAR} --native-dir $<TARGET_FILE_DIR:sonel_fp>
    --work ${CMAKE_CURRENT_BINARY_DIR}/shrunk-demo
    ${PROJECT_SOURCE_DIR}/marks/mark0.wav ${PROJECT_SOURCE_DIR}/marks/mark1.wav)
add_test(NAME java_jni_names_kept
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/jni_names_kept_test.py
    --proguard ${SONEL_PROGUARD} --javap ${SONEL_JAVAP} --rules ${SONEL_CONSUMER_RULES}
    --classes ${SONEL_JAVA_CLASSES} --library-jar ${SONEL_JAVA8_API_JAR}
    --jni-dir ${PROJECT_SOURCE_DIR}/jni --work ${CMAKE_CURRENT_BINARY_DIR}/jni-names)
set_tests_properties(java_shrunk_demo java_jni_names_kept PROPERTIES LABELS "java;packaging" TIMEOUT 300)
