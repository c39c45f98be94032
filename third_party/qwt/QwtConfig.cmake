# Imported target Qwt::Qwt: Qwt 6.1.4 built against Qt 6 (library qwt-qt6).
# Installed as <prefix>/lib/cmake/Qwt/QwtConfig.cmake; paths are relative to it.

include(CMakeFindDependencyMacro)
find_dependency(Qt6 COMPONENTS Widgets Svg OpenGLWidgets Concurrent PrintSupport)

get_filename_component(_qwt_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET Qwt::Qwt)
    add_library(Qwt::Qwt SHARED IMPORTED)
    set_target_properties(Qwt::Qwt PROPERTIES
        IMPORTED_LOCATION "${_qwt_prefix}/lib/libqwt-qt6.so.@QWT_VERSION@"
        IMPORTED_SONAME "libqwt-qt6.so.@QWT_SOVERSION@"
        INTERFACE_INCLUDE_DIRECTORIES "${_qwt_prefix}/include/qwt"
        INTERFACE_COMPILE_DEFINITIONS "QWT_DLL"
        INTERFACE_LINK_LIBRARIES
            "Qt6::Widgets;Qt6::Svg;Qt6::OpenGLWidgets;Qt6::Concurrent;Qt6::PrintSupport")
endif()

set(Qwt_VERSION "@QWT_VERSION@")
set(Qwt_INCLUDE_DIRS "${_qwt_prefix}/include/qwt")
set(Qwt_LIBRARIES Qwt::Qwt)
unset(_qwt_prefix)
