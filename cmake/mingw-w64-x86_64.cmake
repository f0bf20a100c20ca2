# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, which std::thread and std::mutex need). Every program is linked
# statically, so that a .exe runs on a bare Windows or under Wine without
# libgcc, libstdc++ or winpthread DLLs beside it. Tests run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRAWLIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRAWLIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAWLIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAWLIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TRAWLIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wide Windows API throughout; nothing of the ANSI one by accident.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian keeps wine64 out of PATH, in /usr/lib/wine.
find_program(TRAWLIX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(TRAWLIX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRAWLIX_WINE})
endif()
