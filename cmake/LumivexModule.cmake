# Shared compile settings for the project's own targets.

set(LUMIVEX_WARNINGS -Wall -Wextra -Wpedantic)

add_library(lumivex_options INTERFACE)
target_compile_options(lumivex_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${LUMIVEX_WARNINGS}>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
target_include_directories(lumivex_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_definitions(lumivex_options INTERFACE QT_NO_KEYWORDS)

# The checked builds link every test executable against the whole tree, and
# full debug information in each of them runs to gigabytes. Line tables are all
# a sanitizer report needs, and they are kept compressed, so a checked build
# fits on a machine with little disk to spare.
if(LUMIVEX_SANITIZE OR LUMIVEX_TSAN)
  target_compile_options(lumivex_options INTERFACE -g1 -gz)
  target_link_options(lumivex_options INTERFACE -gz)
endif()
if(LUMIVEX_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(lumivex_options INTERFACE ${_san})
  target_link_options(lumivex_options INTERFACE ${_san})
endif()
if(LUMIVEX_TSAN)
  target_compile_options(lumivex_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(lumivex_options INTERFACE -fsanitize=thread)
endif()

# lumivex_module(<target> [GLOB_DIRS dir...] [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library built from the .cpp files of the given folders (relative to
# the calling CMakeLists) plus any explicit sources.
function(lumivex_module target)
  cmake_parse_arguments(M "" "" "GLOB_DIRS;SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(srcs ${M_SOURCES})
  foreach(dir ${M_GLOB_DIRS})
    file(GLOB _found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND srcs ${_found})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC lumivex_options ${M_PUBLIC_LIBS} PRIVATE ${M_PRIVATE_LIBS})
endfunction()

# lumivex_test(<name> LABEL <label> [QT_MAIN core|gui|none] [MEDIA] SOURCES ... LIBS ...)
# One GoogleTest executable registered with CTest under the module's label.
# QT_MAIN picks the shared main: core (QCoreApplication, default), gui
# (QApplication on the offscreen platform) or none (plain gtest_main).
# MEDIA makes the tests wait for the generated test media.
# ON_DISPLAY names, as GoogleTest filter patterns, the tests that draw through
# a window system (OpenGL widgets: the offscreen platform's grabs of a GL
# surface come back black). They run on the xcb platform when an X display
# is there (scripts/test.sh gives the run a virtual one), and fall back to the
# offscreen platform, where they skip, when none is.
# SERIAL runs the tests alone, for tests that load every core on purpose: run
# beside the others they would starve tests that wait on their own threads.
function(lumivex_test name)
  cmake_parse_arguments(T "MEDIA;SERIAL" "LABEL;QT_MAIN;TIMEOUT" "SOURCES;LIBS;ON_DISPLAY" ${ARGN})
  set(_serial "")
  if(T_SERIAL)
    set(_serial RUN_SERIAL TRUE)
  endif()
  if(NOT T_QT_MAIN)
    set(T_QT_MAIN core)
  endif()
  if(LUMIVEX_TSAN)
    # FFmpeg's own threads race in ways ThreadSanitizer cannot see through.
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/TsanSuppressions.cpp)
    # Children started with QProcess get memory of their own, which the
    # sanitizer's fork handling needs (see the file).
    list(APPEND T_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/TsanChildProcesses.cpp)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} lumivex_options GTest::gtest GTest::gmock)
  if(T_QT_MAIN STREQUAL "none")
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE lumivex_test_main_${T_QT_MAIN})
  endif()
  target_compile_definitions(${name} PRIVATE
    LUMIVEX_TEST_MEDIA_DIR="${LUMIVEX_TEST_MEDIA_DIR}"
    LUMIVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(_offscreen_filter "")
  if(T_ON_DISPLAY)
    list(JOIN T_ON_DISPLAY ":" _on_display)
    set(_offscreen_filter "-${_on_display}")
    # Qt takes the first platform of a list that comes up: "xcb;offscreen".
    # The test discovery passes each property on as a list of its own, so
    # every property here holds one element: a semicolon in a value would be
    # split off as the next property's name.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_FILTER "${_on_display}"
      PROPERTIES LABELS "${T_LABEL}" ${_serial}
                 ENVIRONMENT "QT_QPA_PLATFORM=xcb"
                 ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=cmake_list_append:offscreen")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_FILTER "${_offscreen_filter}"
    PROPERTIES LABELS "${T_LABEL}" ${_serial}
               ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LUMIVEX_TEST_MEDIA_DIR=${LUMIVEX_TEST_MEDIA_DIR}")
  if(T_MEDIA)
    add_dependencies(${name} test-media)
  endif()
endfunction()

# lumivex_add_test_folders(): adds every direct subfolder that has its own
# CMakeLists.txt, so test and benchmark folders of separate parts of a module
# come and go without editing their parent.
function(lumivex_add_test_folders)
  file(GLOB _entries LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _entries)
  foreach(_entry ${_entries})
    if(IS_DIRECTORY ${_entry} AND EXISTS ${_entry}/CMakeLists.txt)
      add_subdirectory(${_entry})
    endif()
  endforeach()
endfunction()
