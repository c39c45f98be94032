# Helpers that give every Korvu library, test and benchmark the same shape.

set(KORVU_SRC_ROOT "${PROJECT_SOURCE_DIR}/src")

# One file per concern; the order only matters for the settings each file makes at once.
include("${CMAKE_CURRENT_LIST_DIR}/KorvuCompile.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KorvuUnits.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KorvuLibraries.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KorvuTests.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KorvuBenchmarks.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/KorvuSanitizers.cmake")
