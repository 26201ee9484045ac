# Toolchain for cross-building the Windows (x86_64) program with mingw-w64's posix thread model.
# The dependency stack's prefix comes from VORLAN_WINDEPS (cache variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORLAN_MINGW_TRIPLE x86_64-w64-mingw32)
# GCC 12's win32 thread model lacks std::mutex and std::thread, so name the posix compilers outright.
set(CMAKE_C_COMPILER ${VORLAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLAN_MINGW_TRIPLE}-windres)

if(NOT VORLAN_WINDEPS AND DEFINED ENV{VORLAN_WINDEPS})
  set(VORLAN_WINDEPS "$ENV{VORLAN_WINDEPS}")
endif()
# try_compile projects see the variable too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLAN_WINDEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${VORLAN_MINGW_TRIPLE} ${VORLAN_WINDEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Everything links statically: Debian's mingw zlib also ships an import library (libz.dll.a),
# which would tie the program to zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)

# GCC's interprocedural register allocation lets a caller keep values in call-clobbered registers
# across a call to a function whose body it compiled. An inline function or template has a copy in
# every object that uses it and the linker keeps one; on Windows GCC still trusts its own copy, so a
# caller breaks when the kept copy, built with other flags, uses more registers (seen: Qt's
# QWidget::raise() lost the children list across QList's indexOf taken from a test built at -Og).
# Off for every C++ object of ours and of the stack; C has no such shared copies.
set(CMAKE_CXX_FLAGS_INIT -fno-ipa-ra)

# Programs carry libgcc, libstdc++ and winpthread inside: no DLL beside the exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# Test programs run under Wine, so ctest works as on Linux.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
