# Helpers shared by every folder: one library target per folder, strict
# warnings on our own code, sanitizers for the test build.

if(VNX_SANITIZE)
  # Line tables (-g1) are all that the sanitizers' reports read: file and line of
  # every frame. Full debug information only makes the build slower and larger.
  add_compile_options(-g1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VNX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Strict warnings for code we write; third-party code (JUCE modules) never gets them.
function(vnx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Drops from a source list every file under one of the given sub-folders, each of
# which is a library (or test suite) of its own.
function(vnx_exclude_subfolders out_var)
  set(result ${${out_var}})
  foreach(folder IN LISTS ARGN)
    list(FILTER result EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# One library per folder, made of every .cpp in it (sub-folders included, except those
# named in EXCLUDE, which are libraries of their own).
# A folder without sources yet is an INTERFACE library, so dependants link it already.
function(vnx_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  vnx_exclude_subfolders(sources ${ARG_EXCLUDE})
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} Threads::Threads)
    vnx_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS} Threads::Threads)
  endif()
endfunction()

# The test files of a suite compile most of the same code (the test
# framework, the instrumented templates of the standard library): eight in one
# unit take about a third of the processor time they take one by one, and
# compiling the tests is most of the test command on a machine of two cores.
# A unit holds only files that use the same namespaces whole, so no name
# becomes ambiguous. Files that include X's headers, whose macros (None,
# Status, Bool, ...) would reach the files after them, or the kernel's sound
# headers, which clash with the sound library's, and the files named in alone
# (helpers of the same name as another file's) compile on their own.
function(vnx_unity_test_groups target files alone)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A fixture in an anonymous namespace is then in an included file, which
  # GCC warns of although no other unit can see it.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  list(TRANSFORM alone PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set(signatures "")
  foreach(file ${files})
    file(STRINGS ${file} x_includes REGEX "^#include [<\"](X11/|XEventWait|sound/)")
    if(x_includes OR file IN_LIST alone)
      continue()
    endif()
    file(STRINGS ${file} usings REGEX "^using namespace ")
    # The desktop's window handle is a number, the message windows' a pointer:
    # both are Platform::WindowHandle, so their headers never meet in a unit.
    file(STRINGS ${file} desktop REGEX "^#include \"(platform/desktop/|platform/testing/RecordingOutputSink|CaptureTestSupport)")
    if(desktop)
      set(desktop "desktop")
    endif()
    string(MAKE_C_IDENTIFIER "${target}_${usings}${desktop}" signature)
    if(NOT signature IN_LIST signatures)
      list(APPEND signatures ${signature})
      set(count_${signature} 0)
    endif()
    math(EXPR unit "${count_${signature}} / 8")
    math(EXPR count_${signature} "${count_${signature}} + 1")
    set_source_files_properties(${file} PROPERTIES UNITY_GROUP "${signature}_${unit}")
  endforeach()
endfunction()

# One GoogleTest executable per test folder; CTest runs each test in its own process.
function(vnx_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "LIBS;PROPERTIES;EXCLUDE;ALONE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  vnx_exclude_subfolders(sources ${ARG_EXCLUDE})
  set(cpp ${sources})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(NOT cpp)
    return()  # a suite whose tests are still to come
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE VNX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  vnx_warnings(${name})
  vnx_unity_test_groups(${name} "${cpp}" "${ARG_ALONE}")
  # CTest starts the executable once per test, some two thousand times a run:
  # as a position-dependent executable it starts with a fraction of the
  # relocations and page faults (about 40% less processor time per start).
  # The thread sanitizer's memory layout wants position-independent ones.
  if(NOT VNX_TSAN)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  # Listing the tests starts the executable too; on a busy machine that takes
  # longer than the five seconds CMake allows by default.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 ${ARG_PROPERTIES})
endfunction()
