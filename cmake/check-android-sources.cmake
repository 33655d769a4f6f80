# Compares the daemon's sources as CMake builds them (SOURCES_FILE, one path a
# line, written at generate time) with the list of Android.bp, and the version
# Android.bp defines with the project's (PROJECT_VERSION).
#   cmake -DSOURCE_DIR=... -DSOURCES_FILE=... -DPROJECT_VERSION=... -P check-android-sources.cmake
file(STRINGS "${SOURCES_FILE}" _built)
set(_cmake)
foreach(_f ${_built})
  if(_f MATCHES "\\.cpp$")
    if(IS_ABSOLUTE "${_f}")
      file(RELATIVE_PATH _f "${SOURCE_DIR}" "${_f}")
    else()
      set(_f "daemon/${_f}")  # the executable's own source, relative to its folder
    endif()
    list(APPEND _cmake "${_f}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _cmake)
list(SORT _cmake)

file(READ "${SOURCE_DIR}/Android.bp" _bp)
string(REGEX MATCH "srcs: \\[[^]]*\\]" _bp_srcs "${_bp}")
string(REGEX MATCHALL "\"[^\"]+\\.cpp\"" _bp_list "${_bp_srcs}")
string(REPLACE "\"" "" _bp_list "${_bp_list}")
list(SORT _bp_list)

set(_failed FALSE)
if(NOT "${_bp_list}" STREQUAL "${_cmake}")
  set(_missing ${_cmake})
  list(REMOVE_ITEM _missing ${_bp_list})
  set(_extra ${_bp_list})
  list(REMOVE_ITEM _extra ${_cmake})
  message(SEND_ERROR "Android.bp does not list the daemon's sources: missing [${_missing}], not built [${_extra}]")
  set(_failed TRUE)
endif()

string(REGEX MATCH "\"-DORIENTD_VERSION=\\\\\"([^\\\\\"]*)\\\\\"\"" _bp_version "${_bp}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(SEND_ERROR "Android.bp defines ORIENTD_VERSION \"${CMAKE_MATCH_1}\", the project's version is ${PROJECT_VERSION}")
  set(_failed TRUE)
endif()
if(NOT _failed)
  list(LENGTH _cmake _n)
  message(STATUS "Android.bp lists the daemon's ${_n} sources and version ${PROJECT_VERSION}")
endif()
