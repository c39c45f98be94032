# The static library of each src/ folder, and the folders that hold them.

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
    # Units are made at the end of the folder, once per-source settings are known.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _korvu_unity_library ${name})")
    target_include_directories(${name} PUBLIC "${KORVU_SRC_ROOT}")
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    korvu_use_pch(${name})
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
