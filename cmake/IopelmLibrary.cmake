# iopelm_jni_library(target): a shared library whose only exports are its JNI names.
function(iopelm_jni_library target)
  if(IOPELM_FUZZ)
    # clang leaves the sanitizer runtime out of shared libraries; fuzzing needs none of them.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(WIN32)
    return()  # the Windows toolchain settings own the export rules there
  endif()
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/jni-exports.map" -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/jni-exports.map")
endfunction()
