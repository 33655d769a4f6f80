# The label "slow" selects the settings race test and nothing of the other
# tests' folders, and excluding it leaves the race test out:
#   cmake -DBUILD_DIR=DIR -P check-slow-label.cmake
set(_race "SettingsRace.TwoProcessesSavingWithoutALockNeverShowAReaderABadFile")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N -L slow WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE _slow RESULT_VARIABLE _status)
if(NOT _status EQUAL 0 OR NOT _slow MATCHES "Test +#[0-9]+: ${_race}\n")
  message(FATAL_ERROR "ctest -N -L slow does not list ${_race}:\n${_slow}")
endif()
if(NOT _slow MATCHES "Total Tests: 1\n")
  message(FATAL_ERROR "ctest -N -L slow lists more than the race test:\n${_slow}")
endif()
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} -N -LE slow WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE _rest RESULT_VARIABLE _status)
if(NOT _status EQUAL 0 OR _rest MATCHES "${_race}")
  message(FATAL_ERROR "ctest -N -LE slow still lists ${_race}")
endif()
if(NOT _rest MATCHES "Total Tests: [1-9]")
  message(FATAL_ERROR "ctest -N -LE slow lists no test:\n${_rest}")
endif()
