# The compile and link settings every library, test and benchmark shares.

# One precompiled header, reused by every target.
add_library(korvu_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/korvu_pch.cpp")
target_link_libraries(korvu_pch PUBLIC Qt6::Core)
target_precompile_headers(korvu_pch PRIVATE "${PROJECT_SOURCE_DIR}/cmake/korvu_pch.h")

function(korvu_use_pch target)
    target_precompile_headers(${target} REUSE_FROM korvu_pch)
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
