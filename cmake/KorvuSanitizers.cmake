# Tests and libraries built under ThreadSanitizer or AddressSanitizer with UBSan.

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
    # Units as in the program's libraries. The sources are replaced rather than marked header-only
    # (the mark would reach other targets of the folder that compile them); a source that includes
    # generated code (its .moc, a ui_ header) stays, so automoc and autouic see it.
    get_target_property(_sources ${name} SOURCES)
    list(REMOVE_DUPLICATES _sources)
    set(_keep "")
    set(_plain "")
    foreach(_src ${_sources})
        set(_generated "")
        if(_src MATCHES "\\.cpp$")
            file(STRINGS "${_src}" _generated REGEX "#include \"(ui_[^\"]*\\.h|[^\"]*\\.moc)\"")
        endif()
        if(_src MATCHES "\\.cpp$" AND NOT _generated)
            list(APPEND _plain "${_src}")
            # Automoc finds a source's header through the source: name it instead.
            string(REGEX REPLACE "\\.cpp$" ".h" _header "${_src}")
            if(EXISTS "${_header}")
                list(APPEND _keep "${_header}")
            endif()
        else()
            list(APPEND _keep "${_src}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES _keep)
    _korvu_make_units(_files ${name} ${_plain})
    if(_files)
        set_property(TARGET ${name} PROPERTY SOURCES ${_keep} ${_files})
    endif()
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
    _korvu_split_test_files(_testFiles _own ${_own})
    add_executable(${name} ${_own})
    foreach(_file ${_testFiles})
        _korvu_compile_through_unit(${name} "${_file}")
    endforeach()
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    korvu_refresh_automoc(${name})
    target_include_directories(${name} PRIVATE "${KORVU_SRC_ROOT}" ${ARG_INCLUDES})
    target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
    target_link_libraries(${name} PRIVATE ${_groups} ${ARG_LIBS})
    korvu_sanitize_target(${name} ${ARG_KIND})
    # The program's libraries compile several sources per object: one pulled in for another symbol
    # brings a second copy of a sanitized source along. The sanitized one (linked first) wins.
    target_link_options(${name} PRIVATE -Wl,--allow-multiple-definition)
    if(ARG_KIND STREQUAL "tsan")
        # The longest access history: on a loaded machine the earlier access of a report is otherwise
        # lost ("failed to restore the stack"), and a report on Qt's own atomics escapes the suppressions.
        set(_env "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 history_size=7 suppressions=${PROJECT_SOURCE_DIR}/tests/jobs/tsan.supp")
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
