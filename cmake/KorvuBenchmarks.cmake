# Benchmarks in bench/: built by default, run by hand.

# korvu_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark executable, not run by ctest.
function(korvu_add_bench name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
    korvu_use_pch(${name})
    korvu_strip_debug(${name})
endfunction()
