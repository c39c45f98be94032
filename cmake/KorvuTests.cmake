# Qt Tests registered with CTest: shared test programs, their commands and time budgets.

# Every test runs through this launcher: a HOME and XDG folders of its own, empty at the start.
set(KORVU_TEST_LAUNCHER "${CMAKE_CURRENT_LIST_DIR}/../tests/support/ownhome.sh")

# Test classes built into one program each (one translation unit: the Qt headers are read once per
# program instead of once per test). 1 builds every test as a program of its own.
set(KORVU_TEST_GROUP_SIZE 8 CACHE STRING "Test classes per test program")

# A test can share a program when it is one tst_*.cpp of the calling folder with Qt Test's own main.
function(_korvu_test_groupable out name sources)
    set(${out} FALSE PARENT_SCOPE)
    set(_cpp "")
    foreach(_src ${sources})
        get_filename_component(_abs "${_src}" ABSOLUTE)
        if(_abs MATCHES "\\.cpp$")
            list(APPEND _cpp "${_abs}")
        endif()
    endforeach()
    if(NOT _cpp STREQUAL "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
        return()
    endif()
    file(READ "${_cpp}" _text)
    if(_text MATCHES "QTEST_(GUILESS_|APPLESS_)?MAIN\\(" AND NOT _text MATCHES "int main\\(")
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

# korvu_test_command(<out> <test>): the command line that runs the test (its program, and its name when
# the program holds several tests), for add_test calls that run a test again with other settings.
function(korvu_test_command out name)
    get_property(_command GLOBAL PROPERTY KORVU_TEST_COMMAND_${name})
    if(NOT _command)
        message(FATAL_ERROR "korvu_test_command: no test ${name}")
    endif()
    set(${out} ${_command} PARENT_SCOPE)
endfunction()

# korvu_test_budget(<test> <seconds>): the time a test may take, for ctest and for each of its test
# functions (Qt Test ends a function after 300 s by default). Tests whose work is a count of inputs
# or rounds get a budget proportional to that count, so a busy machine slows them without failing them.
function(korvu_test_budget name seconds)
    math(EXPR _ms "${seconds} * 1000")
    set_property(TEST ${name} PROPERTY TIMEOUT ${seconds})
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${_ms}")
endfunction()

# Splits sources into test files (tst_*.cpp) and the rest.
function(_korvu_split_test_files tests others)
    set(_tests "")
    set(_others "")
    foreach(_src ${ARGN})
        get_filename_component(_abs "${_src}" ABSOLUTE)
        if(_abs MATCHES "/tst_[^/]*\\.cpp$")
            list(APPEND _tests "${_abs}")
        else()
            list(APPEND _others "${_src}")
        endif()
    endforeach()
    set(${tests} ${_tests} PARENT_SCOPE)
    set(${others} ${_others} PARENT_SCOPE)
endfunction()

# korvu_test_target(<out> <test>): the program target that holds the test.
function(korvu_test_target out name)
    get_property(_target GLOBAL PROPERTY KORVU_TEST_TARGET_${name})
    set(${out} ${_target} PARENT_SCOPE)
endfunction()

# Writes the group's translation unit once all its tests are known (end of the folder).
function(korvu_finish_test_group group)
    get_property(_members GLOBAL PROPERTY ${group}_MEMBERS)
    get_target_property(_bin ${group} BINARY_DIR)
    set(_file "${_bin}/${group}.cpp")
    _korvu_write_unit("${_file}" SOURCES ${_members} PREFIX "#include \"testgroup.h\"\n"
        EACH "#undef KORVU_TEST_NAME\n#define KORVU_TEST_NAME \"@NAME@\"\n"
        SUFFIX "\nKORVU_TEST_GROUP_MAIN\n")
    target_sources(${group} PRIVATE "${_file}")
    korvu_refresh_automoc(${group})
endfunction()

# korvu_add_test(<name> SOURCES ... [LIBS ...] [GL] [ALONE] [ARGS ...]): a Qt Test registered with CTest. A
# test made of its own tst_*.cpp joins a program with other tests of its folder (run as "<program> <name>");
# ALONE (or other sources) builds a program of its own, for tests whose target is changed afterwards.
# ARGS go to the program (for instance the test functions to run).
# GL tests run under xvfb-run with the xcb platform; the others use the offscreen platform.
function(korvu_add_test name)
    cmake_parse_arguments(ARG "GL;ALONE" "" "SOURCES;LIBS;ARGS" ${ARGN})
    set(_grouped FALSE)
    if(NOT ARG_ALONE AND KORVU_TEST_GROUP_SIZE GREATER 1)
        _korvu_test_groupable(_grouped ${name} "${ARG_SOURCES}")
    endif()
    if(_grouped)
        set(_src "${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp")
        _korvu_test_file_names(_names "${_src}")
        # The folder's first program with room and no name in common, else a new one.
        get_directory_property(_groups KORVU_TEST_GROUPS)
        set(_group "")
        foreach(_candidate IN LISTS _groups)
            get_property(_members GLOBAL PROPERTY ${_candidate}_MEMBERS)
            list(LENGTH _members _count)
            if(_count GREATER_EQUAL KORVU_TEST_GROUP_SIZE)
                continue()
            endif()
            get_property(_taken GLOBAL PROPERTY ${_candidate}_NAMES)
            _korvu_names_disjoint(_free "${_names}" "${_taken}")
            if(_free)
                set(_group ${_candidate})
                break()
            endif()
        endforeach()
        if(NOT _group)
            list(LENGTH _groups _index)
            math(EXPR _index "${_index} + 1")
            get_filename_component(_folder "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
            set(_group "tests_${_folder}_${_index}")
            set_property(DIRECTORY APPEND PROPERTY KORVU_TEST_GROUPS ${_group})
            add_executable(${_group})
            target_link_libraries(${_group} PRIVATE Qt6::Test korvu_testsupport)
            korvu_strip_debug(${_group})
            # DEFER reads its arguments when it runs: put the name in now.
            cmake_language(EVAL CODE "cmake_language(DEFER CALL korvu_finish_test_group ${_group})")
        endif()
        set_property(GLOBAL APPEND PROPERTY ${_group}_NAMES ${_names})
        # Compiled through the group's unit; still a source so automoc makes its .moc.
        set_source_files_properties("${_src}" PROPERTIES HEADER_FILE_ONLY ON)
        target_sources(${_group} PRIVATE ${ARG_SOURCES})
        target_link_libraries(${_group} PRIVATE ${ARG_LIBS})
        set_property(GLOBAL APPEND PROPERTY ${_group}_MEMBERS "${_src}")
        set(_command $<TARGET_FILE:${_group}> ${name})
        set(_target ${_group})
    else()
        _korvu_split_test_files(_testFiles _others ${ARG_SOURCES})
        add_executable(${name} ${_others})
        foreach(_file ${_testFiles})
            _korvu_compile_through_unit(${name} "${_file}")
        endforeach()
        target_link_libraries(${name} PRIVATE Qt6::Test korvu_testsupport ${ARG_LIBS})
        korvu_use_pch(${name})
        korvu_strip_debug(${name})
        set(_command $<TARGET_FILE:${name}>)
        set(_target ${name})
    endif()
    set_property(GLOBAL PROPERTY KORVU_TEST_TARGET_${name} ${_target})
    set_property(GLOBAL PROPERTY KORVU_TEST_COMMAND_${name} ${_command})
    if(ARG_GL)
        set(_run ${KORVU_TEST_LAUNCHER} xvfb-run -a -s "-screen 0 1280x800x24" ${_command})
        add_test(NAME ${name} COMMAND ${_run} ${ARG_ARGS})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=xcb")
    else()
        set(_run ${KORVU_TEST_LAUNCHER} ${_command})
        add_test(NAME ${name} COMMAND ${_run} ${ARG_ARGS})
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    set_property(GLOBAL PROPERTY KORVU_TEST_RUN_${name} ${_run})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endfunction()

# korvu_test_memory_figures(<test> FUNCTIONS <function>...): test functions whose verdict is a figure of
# the process's memory (its resident size, or a script memory limit measured by it). Under
# AddressSanitizer freed memory stays resident in the quarantine, which makes such a figure say nothing
# about the program: in a build with KORVU_SANITIZE=address the test keeps the quarantine and leaves
# those figures out (TestUtil::freedMemoryKept), and the functions run once more, as <test>_memory,
# without a quarantine. Call it after the test's other settings (its budget).
function(korvu_test_memory_figures name)
    cmake_parse_arguments(ARG "" "" "FUNCTIONS" ${ARGN})
    if(NOT KORVU_SANITIZE MATCHES "address" OR NOT ARG_FUNCTIONS)
        return()
    endif()
    get_property(_run GLOBAL PROPERTY KORVU_TEST_RUN_${name})
    if(NOT _run)
        message(FATAL_ERROR "korvu_test_memory_figures: no test ${name}")
    endif()
    get_test_property(${name} ENVIRONMENT _environment)
    get_test_property(${name} TIMEOUT _timeout)
    add_test(NAME ${name}_memory COMMAND ${_run} ${ARG_FUNCTIONS})
    # Replaces the options the suite gives every test: leaks stay unchecked.
    list(APPEND _environment "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:quarantine_size_mb=0")
    set_tests_properties(${name}_memory PROPERTIES TIMEOUT ${_timeout} ENVIRONMENT "${_environment}")
endfunction()

# korvu_add_folder_tests(LIBS ... [ALONE test ...]): one test per tst_*.cpp in the calling folder; ALONE names
# tests built as programs of their own (their targets are changed afterwards).
function(korvu_add_folder_tests)
    cmake_parse_arguments(ARG "" "" "LIBS;ALONE" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    foreach(_src ${_tests})
        get_filename_component(_name "${_src}" NAME_WE)
        set(_alone "")
        if(_name IN_LIST ARG_ALONE)
            set(_alone ALONE)
        endif()
        korvu_add_test(${_name} SOURCES "${_src}" LIBS ${ARG_LIBS} ${_alone})
    endforeach()
endfunction()
