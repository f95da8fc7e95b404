# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads model,
# needed for std::thread). Programs are linked statically: one .exe, no DLLs
# beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KELVOX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KELVOX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVOX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVOX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVOX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 APIs; UNICODE so every Win32 call takes wide text.
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")

# Tests run the .exe files under Wine.
find_program(KELVOX_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(KELVOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVOX_WINE})
endif()
