# Qwt build configuration for Korvu (replaces the upstream qwtconfig.pri).
# QWT_INSTALL_PREFIX must be given on the qmake command line.

QWT_VER_MAJ      = 6
QWT_VER_MIN      = 1
QWT_VER_PAT      = 4
QWT_VERSION      = $${QWT_VER_MAJ}.$${QWT_VER_MIN}.$${QWT_VER_PAT}

isEmpty(QWT_INSTALL_PREFIX): error("QWT_INSTALL_PREFIX is not set")

QWT_INSTALL_DOCS      = $${QWT_INSTALL_PREFIX}/share/doc/qwt
QWT_INSTALL_HEADERS   = $${QWT_INSTALL_PREFIX}/include/qwt
QWT_INSTALL_LIBS      = $${QWT_INSTALL_PREFIX}/lib
QWT_INSTALL_PLUGINS   = $${QWT_INSTALL_PREFIX}/plugins/designer
QWT_INSTALL_FEATURES  = $${QWT_INSTALL_PREFIX}/features

QWT_CONFIG += QwtDll
QWT_CONFIG += QwtPlot
QWT_CONFIG += QwtWidgets
QWT_CONFIG += QwtSvg
QWT_CONFIG += QwtOpenGL
