# Helpers that give every Korvu library, test and benchmark the same shape.

set(KORVU_SRC_ROOT "${PROJECT_SOURCE_DIR}/src")

# One precompiled header, reused by every target.
add_library(korvu_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/korvu_pch.cpp")
target_link_libraries(korvu_pch PUBLIC Qt6::Core)
target_precompile_headers(korvu_pch PRIVATE "${PROJECT_SOURCE_DIR}/cmake/korvu_pch.h")

function(korvu_use_pch target)
    target_precompile_headers(${target} REUSE_FROM korvu_pch)
endfunction()

# Re-runs moc when a target gains or loses a source: Ninja's automoc rule only sees files it already knew.
function(korvu_refresh_automoc name)
    get_target_property(_sources ${name} SOURCES)
    get_target_property(_bin ${name} BINARY_DIR)
    set(_listFile "${_bin}/${name}.sources")
    set(_old "")
    if(EXISTS "${_listFile}")
        file(READ "${_listFile}" _old)
    endif()
    if(NOT _old STREQUAL "${_sources}")
        file(WRITE "${_listFile}" "${_sources}")
        file(REMOVE "${_bin}/${name}_autogen/timestamp")
    endif()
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
    korvu_refresh_automoc(${name})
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

# korvu_sanitized_group(<out> KIND <kind> DIR <folder> DEFINES ... INCLUDES ... LIBS ...): the static library
# that holds, built once under the sanitizers of the kind, the sources of one folder outside the tests'
# own folders (src/..., tests/support) that sanitized tests compile; made on first use, grown by later ones.
function(korvu_sanitized_group out)
    cmake_parse_arguments(ARG "" "KIND;DIR" "DEFINES;INCLUDES;LIBS" ${ARGN})
    file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${ARG_DIR}")
    string(MAKE_C_IDENTIFIER "${_rel}" _id)
    string(MD5 _hash "${ARG_DEFINES}")
    string(SUBSTRING "${_hash}" 0 8 _hash)
    set(_name "korvu_san_${ARG_KIND}_${_id}_${_hash}")
    if(NOT TARGET ${_name})
        add_library(${_name} STATIC)
        set_target_properties(${_name} PROPERTIES AUTOMOC ON)
        target_include_directories(${_name} PUBLIC "${KORVU_SRC_ROOT}")
        target_compile_definitions(${_name} PRIVATE ${ARG_DEFINES})
        korvu_sanitize_target(${_name} ${ARG_KIND})
        # Later tests add sources and neighbours: finish the group once all are in.
        cmake_language(EVAL CODE
            "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL korvu_finish_sanitized_group ${_name})")
    endif()
    target_include_directories(${_name} PRIVATE ${ARG_INCLUDES})
    target_link_libraries(${_name} PUBLIC ${ARG_LIBS})
    set(${out} ${_name} PARENT_SCOPE)
endfunction()

# A group's moc code refers to every class of it, so it needs the groups its sources were built with.
function(korvu_finish_sanitized_group name)
    get_property(_deps GLOBAL PROPERTY ${name}_NEIGHBOURS)
    list(REMOVE_DUPLICATES _deps)
    list(REMOVE_ITEM _deps ${name})
    target_link_libraries(${name} PUBLIC ${_deps})
    korvu_refresh_automoc(${name})
endfunction()

# korvu_add_sanitized_test(<name> KIND tsan|asan SOURCES ... [LIBS ...] [INCLUDES ...] [DEFINES ...] [ENV ...]
# [GL] [OWN]): a test built from its own sources under ThreadSanitizer ("tsan") or AddressSanitizer with UBSan
# ("asan"), labelled with the kind (skip with ctest -LE <kind>). Sources from other folders are built once
# per folder for every test that names them (korvu_sanitized_group); OWN compiles them all in the test, for
# tests that add sanitizer flags of their own. ENV entries override the sanitizer options; GL runs it under
# xvfb-run with the xcb platform, as korvu_add_test does.
function(korvu_add_sanitized_test name)
    cmake_parse_arguments(ARG "GL;OWN" "KIND" "SOURCES;LIBS;INCLUDES;DEFINES;ENV" ${ARGN})
    set(_own "")
    set(_groups "")
    set(_absolute "")
    foreach(_src ${ARG_SOURCES})
        get_filename_component(_abs "${_src}" ABSOLUTE)
        list(APPEND _absolute "${_abs}")
    endforeach()
    foreach(_abs ${_absolute})
        get_filename_component(_dir "${_abs}" DIRECTORY)
        if(ARG_OWN OR _dir STREQUAL CMAKE_CURRENT_SOURCE_DIR OR NOT _abs MATCHES "\\.(cpp|h)$")
            list(APPEND _own "${_abs}")
            continue()
        endif()
        # The tests' defines name test folders: the program's own sources never read them.
        set(_defines ${ARG_DEFINES})
        if(_abs MATCHES "^${KORVU_SRC_ROOT}/")
            set(_defines "")
        endif()
        korvu_sanitized_group(_group KIND ${ARG_KIND} DIR "${_dir}" DEFINES ${_defines}
                              INCLUDES ${ARG_INCLUDES} LIBS ${ARG_LIBS})
        target_sources(${_group} PRIVATE "${_abs}")
        list(APPEND _groups ${_group})
    endforeach()
    list(REMOVE_DUPLICATES _groups)
    foreach(_group ${_groups})
        set_property(GLOBAL APPEND PROPERTY ${_group}_NEIGHBOURS ${_groups})
    endforeach()
    add_executable(${name} ${_own})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    korvu_refresh_automoc(${name})
    target_include_directories(${name} PRIVATE "${KORVU_SRC_ROOT}" ${ARG_INCLUDES})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    target_link_libraries(${name} PRIVATE ${_groups} ${ARG_LIBS})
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
