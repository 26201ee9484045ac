# Windows build (mingw-w64, see mingw-w64.cmake): static programs with no DLL beside them, the
# launcher as a GUI program with icon and version resource; the tests run under Wine (see mingw-w64.cmake).
# Included at the end of the top-level CMakeLists.txt, once every target exists.

# Static libraries whose headers otherwise declare DLL imports, and what they need from Windows.
find_library(VORLAN_BZ2_LIBRARY bz2 REQUIRED)
find_library(VORLAN_LZMA_LIBRARY lzma REQUIRED)
find_package(ZLIB REQUIRED)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
set_property(TARGET LibArchive::LibArchive APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  ${VORLAN_BZ2_LIBRARY} ${VORLAN_LZMA_LIBRARY} ZLIB::ZLIB)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 user32 advapi32 bcrypt)

set(VORLAN_WINDOWS_ICON ${CMAKE_SOURCE_DIR}/packaging/windows/vorlan-launcher.ico)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/vorlan-launcher.rc.in
  ${CMAKE_BINARY_DIR}/generated/vorlan-launcher.rc @ONLY)

# Static Qt plug-ins: Qt's CMake files link the windows platform, the native style and the ICO and
# JPEG formats into every program that links Qt5::Gui, with a Q_IMPORT_PLUGIN source compiled in.
# The offscreen platform (headless tests, QT_QPA_PLATFORM=offscreen) is only imported when named.
target_link_libraries(vorlan_ui PUBLIC Qt5::QOffscreenIntegrationPlugin)
# Qt would compile each plug-in's two-line import source again in every program (five in each of
# some fifty); each is compiled once here and its object linked wherever Qt would have compiled it.
foreach(plugin IN LISTS Qt5Gui_PLUGINS Qt5Widgets_PLUGINS)
  get_target_property(import ${plugin} INTERFACE_SOURCES)
  if(import)
    string(REPLACE "::" "_" name ${plugin})
    add_library(vorlan_import_${name} OBJECT ${import})
    target_link_libraries(vorlan_import_${name} PRIVATE Qt5::Core)
    set_target_properties(vorlan_import_${name} PROPERTIES AUTOMOC OFF)
    set_property(TARGET ${plugin} PROPERTY INTERFACE_SOURCES $<TARGET_OBJECTS:vorlan_import_${name}>)
  endif()
endforeach()

# The player's program: no console window; the icon and version resource.
set_target_properties(vorlan-launcher PROPERTIES WIN32_EXECUTABLE ON)
target_sources(vorlan-launcher PRIVATE ${CMAKE_BINARY_DIR}/generated/vorlan-launcher.rc)

# The stand-in game client that the Windows process tests start.
if(TARGET process_windows_test)
  add_executable(vorlan_test_child ${CMAKE_SOURCE_DIR}/tests/platform/test_child_windows.cpp)
  target_compile_options(vorlan_test_child PRIVATE ${VORLAN_WARNINGS})
  target_link_libraries(vorlan_test_child PRIVATE vorlan_ui)
  target_compile_definitions(process_windows_test PRIVATE
    VORLAN_TEST_CHILD_BINARY="$<TARGET_FILE:vorlan_test_child>")
  add_dependencies(process_windows_test vorlan_test_child)
  # It also stands in for a running game in the launcher's own tests.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/test_os_windows.cpp
    DIRECTORY ${CMAKE_SOURCE_DIR}/tests PROPERTIES
    COMPILE_DEFINITIONS VORLAN_TEST_CHILD_BINARY="$<TARGET_FILE:vorlan_test_child>")
  add_dependencies(vorlan_test_support vorlan_test_child)
endif()

# Programs that never ship (the test programs, their helpers, the benchmarks) link with LLVM's lld
# when it is installed: GNU ld took about 6 CPU seconds for each of them against the static Qt,
# reading archive members a few bytes at a time, lld under one. GCC's driver names its linker in the
# "linker" spec (the linker path is built into it, so -fuse-ld and -B do not reach lld), and a specs
# file replaces that name. The players' and publishers' programs keep GNU ld.
find_program(VORLAN_LLD ld.lld)
if(VORLAN_LLD)
  set(lld_specs ${CMAKE_BINARY_DIR}/generated/lld.specs)
  file(WRITE ${lld_specs} "*linker:\n${VORLAN_LLD}\n\n")
  set(unshipped vorlan_test_child)
  get_property(folders DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    if(folder MATCHES "/(tests|bench)$")
      get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
      list(APPEND unshipped ${targets})
    endif()
  endforeach()
  foreach(target IN LISTS unshipped)
    if(TARGET ${target})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_options(${target} PRIVATE -specs=${lld_specs})
      endif()
    endif()
  endforeach()
endif()
