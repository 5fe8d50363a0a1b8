# The Windows build: the Win32 OS layer and the launcher's portable logic, cross-compiled with
# mingw-w64. The web-view runtime and its SDK do not exist here, so there is no window; the
# program made here reads the built-in configuration and finds FiveM. Only the portable sources
# are named, so a module's Linux-only libraries never reach this build.

# nlohmann-json is header-only: its headers, without the rest of the host's include folder.
set(QVL_WINDOWS_HOST_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${QVL_WINDOWS_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${QVL_WINDOWS_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(qvl_json INTERFACE)
target_include_directories(qvl_json SYSTEM INTERFACE ${QVL_WINDOWS_HOST_HEADERS})

add_subdirectory(src/base)
add_subdirectory(src/os)

add_library(qvl_update_handover STATIC ${PROJECT_SOURCE_DIR}/src/update/handover.cpp)
target_link_libraries(qvl_update_handover PUBLIC qvl_base)

# The shell's plain parts the configuration needs: context, permissions, scripts, versions.
add_library(qvl_shell STATIC ${PROJECT_SOURCE_DIR}/src/shell/context.cpp
            ${PROJECT_SOURCE_DIR}/src/shell/permissions.cpp
            ${PROJECT_SOURCE_DIR}/src/shell/script_api.cpp
            ${PROJECT_SOURCE_DIR}/src/shell/semver.cpp)
target_link_libraries(qvl_shell PUBLIC qvl_base qvl_json)

add_library(qvl_fivem STATIC ${PROJECT_SOURCE_DIR}/src/fivem/fivem.cpp)
target_link_libraries(qvl_fivem PUBLIC qvl_base qvl_os qvl_json)

# The built-in configuration with the window icon from the program's own resources.
add_library(qvl_config STATIC ${PROJECT_SOURCE_DIR}/src/main/config.cpp
            ${PROJECT_SOURCE_DIR}/src/main/permissions.cpp
            ${PROJECT_SOURCE_DIR}/src/main/window_icon_resource.cpp
            ${PROJECT_SOURCE_DIR}/src/site/community.cpp)
target_link_libraries(qvl_config PUBLIC qvl_shell qvl_os_windows)

# The program's resources; the icon group is made from icons/ at build time.
set(QVL_ICON_GROUP ${PROJECT_BINARY_DIR}/resources/launcher.ico)
add_custom_command(
  OUTPUT ${QVL_ICON_GROUP}
  COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/make_icon_group.py
          ${PROJECT_SOURCE_DIR}/icons/icon.ico ${QVL_ICON_GROUP}
  DEPENDS ${PROJECT_SOURCE_DIR}/icons/icon.ico ${PROJECT_SOURCE_DIR}/tools/make_icon_group.py
  COMMENT "Making the icon group from icons/")
configure_file(icons/windows/launcher.rc.in ${PROJECT_BINARY_DIR}/resources/launcher.rc @ONLY)
set_source_files_properties(${PROJECT_BINARY_DIR}/resources/launcher.rc PROPERTIES
  OBJECT_DEPENDS "${QVL_ICON_GROUP};${PROJECT_SOURCE_DIR}/icons/windows/launcher.manifest")
add_library(qvl_resources OBJECT ${PROJECT_BINARY_DIR}/resources/launcher.rc)

# 64-bit GUI program, Windows 6.0 at least, with high-entropy ASLR and DEP.
set(QVL_WINDOWS_PROGRAM_LINK_OPTIONS -mwindows -Wl,--dynamicbase -Wl,--high-entropy-va
    -Wl,--nxcompat -Wl,--major-os-version=6 -Wl,--minor-os-version=0
    -Wl,--major-subsystem-version=6 -Wl,--minor-subsystem-version=0)
add_executable(qvl-launcher ${PROJECT_SOURCE_DIR}/src/main/windows_main.cpp
               $<TARGET_OBJECTS:qvl_resources>)
target_link_libraries(qvl-launcher PRIVATE qvl_config qvl_fivem qvl_os_windows)
target_link_options(qvl-launcher PRIVATE ${QVL_WINDOWS_PROGRAM_LINK_OPTIONS})

if(QVL_BUILD_TESTS)
  enable_testing()
  # GoogleTest from Debian's source package, built for this target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/windows)

  # The portable modules' own unit tests, built for Windows and run under Wine as well.
  function(qvl_portable_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
    list(TRANSFORM T_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tests/unit/)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS unit)
  endfunction()
  qvl_portable_test(qvl_os_test SOURCES os/registry_test.cpp os/utf16_test.cpp
                    os/windows_path_test.cpp LIBS qvl_os)
  qvl_portable_test(qvl_fivem_test SOURCES fivem/detection_test.cpp fivem/detection_table_test.cpp
                    fivem/launch_test.cpp LIBS qvl_fivem)
  qvl_portable_test(qvl_update_handover_test SOURCES update/handover_test.cpp
                    LIBS qvl_update_handover)
endif()
