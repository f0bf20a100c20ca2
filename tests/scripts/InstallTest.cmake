# Installs the build into a fresh prefix and checks that trawlix-find is in
# PREFIX/bin and runs. Usage: cmake -DBUILD=... -DPREFIX=... -P InstallTest.cmake
# (a cross build adds -DEMULATOR=... and -DSUFFIX=.exe).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
execute_process(COMMAND ${EMULATOR} ${PREFIX}/bin/trawlix-find${SUFFIX} --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT version MATCHES "^trawlix-find ")
  message(FATAL_ERROR "installed trawlix-find does not run: ${result} ${version}")
endif()
if(TARGET_UI AND NOT EXISTS ${PREFIX}/bin/trawlix)
  message(FATAL_ERROR "trawlix is not installed")
endif()
file(REMOVE_RECURSE ${PREFIX})
