# javac for the Java declaration and the JNI header it generates, and the JDK's jni.h.
find_package(Java 11 REQUIRED COMPONENTS Development Runtime)
if(NOT Java_JAR_EXECUTABLE OR NOT Java_JAVADOC_EXECUTABLE)
  message(FATAL_ERROR "the JDK's jar and javadoc are needed for the jars")
endif()

get_filename_component(_iopelm_javac_real "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(IOPELM_JDK_HOME "${_iopelm_javac_real}/../.." ABSOLUTE)
find_path(IOPELM_JNI_INCLUDE_DIR jni.h
  HINTS "$ENV{JAVA_HOME}/include" "${IOPELM_JDK_HOME}/include"
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_library(iopelm_jni_headers INTERFACE)
if(WIN32)
  # The Windows JDK is not at hand: our own jni_md.h stands before the JDK's platform folder.
  target_include_directories(iopelm_jni_headers INTERFACE "${CMAKE_CURRENT_LIST_DIR}/windows-jni")
else()
  target_include_directories(iopelm_jni_headers INTERFACE "${IOPELM_JNI_INCLUDE_DIR}/linux")
endif()
target_include_directories(iopelm_jni_headers INTERFACE "${IOPELM_JNI_INCLUDE_DIR}")
