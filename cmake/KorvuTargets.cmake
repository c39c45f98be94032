# Helpers that give every Korvu library, test and benchmark the same shape.

set(KORVU_SRC_ROOT "${PROJECT_SOURCE_DIR}/src")

# One precompiled header, reused by every target.
add_library(korvu_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/korvu_pch.cpp")
target_link_libraries(korvu_pch PUBLIC Qt6::Core)
target_precompile_headers(korvu_pch PRIVATE "${PROJECT_SOURCE_DIR}/cmake/korvu_pch.h")

function(korvu_use_pch target)
    target_precompile_headers(${target} REUSE_FROM korvu_pch)
endfunction()

# korvu_add_library(<name> [LIBS ...] [EXCLUDE file ...]): a static library of every source in the calling folder.
function(korvu_add_library name)
    cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
    file(GLOB _sources CONFIGURE_DEPENDS
        "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
        "${CMAKE_CURRENT_SOURCE_DIR}/*.ui" "${CMAKE_CURRENT_SOURCE_DIR}/*.qrc")
    foreach(_ex ${ARG_EXCLUDE})
        list(REMOVE_ITEM _sources "${CMAKE_CURRENT_SOURCE_DIR}/${_ex}")
    endforeach()
    add_library(${name} STATIC ${_sources})
    # Re-run moc when the folder gains or loses a file: Ninja's automoc rule only sees files it already knew.
    set(_listFile "${CMAKE_CURRENT_BINARY_DIR}/${name}.sources")
    set(_old "")
    if(EXISTS "${_listFile}")
        file(READ "${_listFile}" _old)
    endif()
    if(NOT _old STREQUAL "${_sources}")
        file(WRITE "${_listFile}" "${_sources}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp")
    endif()
    target_include_directories(${name} PUBLIC "${KORVU_SRC_ROOT}")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    korvu_use_pch(${name})
endfunction()

# Keeps symbols (backtraces name functions) but drops the debug sections at link time.
function(korvu_strip_debug name)
    if(KORVU_STRIP_TEST_DEBUG AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        if(KORVU_MOLD)
            # mold 1.10 drops the symbol table too on --strip-debug: strip after linking instead.
            add_custom_command(TARGET ${name} POST_BUILD COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${name}>
                               VERBATIM)
        else()
            target_link_options(${name} PRIVATE -Wl,--strip-debug)
        endif()
    endif()
endfunction()

# Every test runs through this launcher: a HOME and XDG folders of its own, empty at the start.
set(KORVU_TEST_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/../tests/support/ownhome.sh")

# korvu_add_test(<name> SOURCES ... [LIBS ...] [GL]): one Qt Test executable registered with CTest.
# GL tests run under xvfb-run with the xcb platform; the others use the offscreen platform.
function(korvu_add_test name)
    cmake_parse_arguments(ARG "GL" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test korvu_testsupport ${ARG_LIBS})
    korvu_use_pch(${name})
    korvu_strip_debug(${name})
    if(ARG_GL)
        add_test(NAME ${name} COMMAND ${KORVU_TEST_LAUNCHER} xvfb-run -a -s "-screen 0 1280x800x24"
                                      $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb")
    else()
        add_test(NAME ${name} COMMAND ${KORVU_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# korvu_add_folder_tests(LIBS ...): one test per tst_*.cpp in the calling folder.
function(korvu_add_folder_tests)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    foreach(_src ${_tests})
        get_filename_component(_name "${_src}" NAME_WE)
        korvu_add_test(${_name} SOURCES "${_src}" LIBS ${ARG_LIBS})
    endforeach()
endfunction()

# korvu_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark executable, not run by ctest.
function(korvu_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
    korvu_use_pch(${name})
    korvu_strip_debug(${name})
endfunction()
# Adds every immediate sub-folder of the calling folder that has a CMakeLists.txt.
function(korvu_add_all_subdirectories)
    file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
    list(SORT _children)
    foreach(_child ${_children})
        if(IS_DIRECTORY "${_child}" AND EXISTS "${_child}/CMakeLists.txt")
            add_subdirectory("${_child}")
        endif()
    endforeach()
endfunction()

# korvu_sanitize_target(<target> tsan|asan): compiles and links the target with the sanitizers of the kind.
function(korvu_sanitize_target name kind)
    if(kind STREQUAL "tsan")
        target_compile_options(${name} PRIVATE -fsanitize=thread -g1 -O1)
        target_link_options(${name} PRIVATE -fsanitize=thread)
    elseif(kind STREQUAL "asan")
        # At -O1 with instrumentation GCC reports union members as maybe uninitialized.
        target_compile_options(${name} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -g1 -O1
                                               -Wno-maybe-uninitialized)
        target_link_options(${name} PRIVATE -fsanitize=address,undefined)
    else()
        message(FATAL_ERROR "${name}: the sanitizer kind must be tsan or asan")
    endif()
endfunction()

# korvu_add_sanitized_library(<name> KIND tsan|asan SOURCES ... [LIBS ...] [INCLUDES ...]): library sources
# built once with the sanitizers and shared by every sanitized test that links it (instead of each test
# compiling them again).
function(korvu_add_sanitized_library name)
    cmake_parse_arguments(ARG "" "KIND" "SOURCES;LIBS;INCLUDES" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_include_directories(${name} PUBLIC "${KORVU_SRC_ROOT}" ${ARG_INCLUDES})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    korvu_sanitize_target(${name} ${ARG_KIND})
endfunction()

# korvu_add_sanitized_test(<name> KIND tsan|asan SOURCES ... [LIBS ...] [INCLUDES ...] [DEFINES ...] [ENV ...]
# [GL]): a test built from its own sources under ThreadSanitizer ("tsan") or AddressSanitizer with UBSan
# ("asan"), labelled with the kind (skip with ctest -LE <kind>). ENV entries override the sanitizer
# options; GL runs it under xvfb-run with the xcb platform, as korvu_add_test does.
function(korvu_add_sanitized_test name)
    cmake_parse_arguments(ARG "GL" "KIND" "SOURCES;LIBS;INCLUDES;DEFINES;ENV" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_include_directories(${name} PRIVATE "${KORVU_SRC_ROOT}" ${ARG_INCLUDES})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    korvu_sanitize_target(${name} ${ARG_KIND})
    if(ARG_KIND STREQUAL "tsan")
        set(_env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/jobs/tsan.supp")
    else()
        set(_env "ASAN_OPTIONS=detect_leaks=1 abort_on_error=1" "UBSAN_OPTIONS=halt_on_error=1 print_stacktrace=1")
    endif()
    if(ARG_GL)
        add_test(NAME ${name} COMMAND ${KORVU_TEST_LAUNCHER} xvfb-run -a -s "-screen 0 1280x800x24"
                                      $<TARGET_FILE:${name}>)
        set(_all "QT_QPA_PLATFORM=xcb" ${_env} ${ARG_ENV})
    else()
        add_test(NAME ${name} COMMAND ${KORVU_TEST_LAUNCHER} $<TARGET_FILE:${name}>)
        set(_all "QT_QPA_PLATFORM=offscreen" ${_env} ${ARG_ENV})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_KIND} TIMEOUT 300 ENVIRONMENT "${_all}")
endfunction()
