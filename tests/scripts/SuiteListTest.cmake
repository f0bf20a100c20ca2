# Runs trawlix_read_suites (SUITES) on small trees below WORK: a sound listing
# is read with its labels; a declared suite without a source and a source
# declared nowhere each stop with their message.
file(REMOVE_RECURSE ${WORK})

function(expect_outcome case declarations files want_ok want_text)
  set(root ${WORK}/${case})
  file(MAKE_DIRECTORY ${root}/engine ${root}/cli)
  foreach(f ${files})
    file(WRITE ${root}/${f} "")
  endforeach()
  file(WRITE ${root}/run.cmake
       "include(${SUITES})\ntrawlix_read_suites(${root} \"${declarations}\" out)\nmessage(\"read: \${out}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -P ${root}/run.cmake RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
  set(text "${o}${e}")
  string(REGEX REPLACE "[ \n]+" " " text "${text}")
  if(want_ok AND NOT rc EQUAL 0)
    message(FATAL_ERROR "${case}: failed: ${text}")
  elseif(NOT want_ok AND rc EQUAL 0)
    message(FATAL_ERROR "${case}: read without error: ${text}")
  endif()
  string(FIND "${text}" "${want_text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${case}: '${want_text}' not in: ${text}")
  endif()
endfunction()

expect_outcome(sound "engine;ATest;THREADED;cli;BTest" "engine/ATest.cpp;cli/BTest.cpp" TRUE
               "read: engine:ATest:TRUE:ANY;cli:BTest:FALSE:ANY")
expect_outcome(systems "engine;ATest;THREADED;POSIX;engine;BTest;WINDOWS;cli;CTest"
               "engine/ATest.cpp;engine/BTest.cpp;cli/CTest.cpp" TRUE
               "read: engine:ATest:TRUE:POSIX;engine:BTest:FALSE:WINDOWS;cli:CTest:FALSE:ANY")
expect_outcome(missing "engine;ATest;engine;GoneTest;THREADED" "engine/ATest.cpp" FALSE
               "declares GoneTest, but tests/engine/GoneTest.cpp does not exist")
expect_outcome(undeclared "engine;ATest" "engine/ATest.cpp;cli/NewTest.cpp" FALSE
               "tests/cli/NewTest.cpp is not declared in TRAWLIX_TEST_SUITES")
message(STATUS "suite declarations: all cases as expected")
