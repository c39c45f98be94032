#!/usr/bin/env python3
"""Port an unpacked Qwt 6.1.4 source tree to Qt 6, in place.

Usage: port-qt6.py QWT_SOURCE_DIR

Every edit must match; a missing match aborts, so a changed upstream
tree is noticed instead of being half ported. A tree that was already
ported (marker file present) is left alone.
"""

import re
import sys
from pathlib import Path

MARKER = ".korvu-qt6-port"


class PortError(Exception):
    pass


class Tree:
    def __init__(self, root):
        self.root = Path(root)
        self.cache = {}

    def read(self, rel):
        if rel not in self.cache:
            self.cache[rel] = (self.root / rel).read_text(encoding="latin-1")
        return self.cache[rel]

    def write(self, rel, text):
        self.cache[rel] = text

    def flush(self):
        for rel, text in sorted(self.cache.items()):
            path = self.root / rel
            if path.read_text(encoding="latin-1") != text:
                path.write_text(text, encoding="latin-1")

    def sources(self):
        return sorted(
            str(p.relative_to(self.root))
            for p in (self.root / "src").iterdir()
            if p.suffix in (".h", ".cpp")
        )

    def replace(self, rel, old, new, count=1):
        """Exact replacement; `count` occurrences are required (0 = any >= 1)."""
        text = self.read(rel)
        found = text.count(old)
        if found == 0 or (count and found != count):
            raise PortError(f"{rel}: expected {count or '>=1'} of {old!r}, found {found}")
        self.write(rel, text.replace(old, new))

    def sub(self, rel, pattern, repl, count=0, flags=0):
        """Regex replacement; `count` matches are required (0 = any >= 1)."""
        text, n = re.subn(pattern, repl, self.read(rel), flags=flags)
        if n == 0 or (count and n != count):
            raise PortError(f"{rel}: expected {count or '>=1'} of /{pattern}/, found {n}")
        self.write(rel, text)

    def sub_all(self, pattern, repl, expect, flags=0, needle=None):
        """Regex replacement over all of src/; `expect` matches in total.

        Files not containing `needle` (if given) are skipped, for speed."""
        total = 0
        for rel in self.sources():
            if needle and needle not in self.read(rel):
                continue
            text, n = re.subn(pattern, repl, self.read(rel), flags=flags)
            if n:
                self.write(rel, text)
                total += n
        if total != expect:
            raise PortError(f"src/*: expected {expect} of /{pattern}/, found {total}")


def matching_brace(text, start):
    """Index just past the brace block opening at text[start] == '{'."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    raise PortError("unbalanced braces")


WHEEL_DELTA_HELPER = """
// Qt 5 QWheelEvent::delta(): the rotation along the dominant axis.
static inline int qwtWheelDelta( const QWheelEvent *event )
{
    const QPoint d = event->angleDelta();
    return ( qAbs( d.x() ) > qAbs( d.y() ) ) ? d.x() : d.y();
}
"""


def port_wheel_events(t):
    """QWheelEvent::delta()/pos() inside functions taking a QWheelEvent."""
    sig = re.compile(r"\bQWheelEvent \*(\w+) \)\s*\n\{")
    total = 0
    for rel in t.sources():
        if not rel.endswith(".cpp"):
            continue
        text = t.read(rel)
        out, pos = [], 0
        uses_helper = False
        for m in sig.finditer(text):
            var = m.group(1)
            body_start = m.end() - 1
            body_end = matching_brace(text, body_start)
            body = text[body_start:body_end]
            body, n1 = re.subn(rf"\b{var}->delta\(\)", f"qwtWheelDelta( {var} )", body)
            uses_helper = uses_helper or n1 > 0
            body, n2 = re.subn(rf"\b{var}->pos\(\)", f"{var}->position().toPoint()", body)
            total += n1 + n2
            out.append(text[pos:body_start])
            out.append(body)
            pos = body_end
        out.append(text[pos:])
        t.write(rel, "".join(out))
        if uses_helper:
            add_after_includes(t, rel, WHEEL_DELTA_HELPER)
    if total != 13:
        raise PortError(f"wheel events: expected 13 edits, found {total}")


def port_contents_margins(t):
    """QWidget::getContentsMargins() was removed; QLayout keeps it."""
    call = re.compile(
        r"(?P<indent>[ \t]*)(?P<obj>(?:[\w]+(?:\(\))?->)*)getContentsMargins\(\s*"
        r"(?P<args>[^;]*?)\s*\);"
    )
    sides = ("left", "top", "right", "bottom")

    def repl(m):
        args = [a.strip() for a in m.group("args").split(",")]
        if len(args) != 4:
            raise PortError(f"getContentsMargins: bad call {m.group(0)!r}")
        ind = m.group("indent")
        parts = [f"const QMargins cm = {m.group('obj')}contentsMargins();"]
        for side, arg in zip(sides, args):
            if arg in ("NULL", "0", "nullptr"):
                continue
            if not arg.startswith("&"):
                raise PortError(f"getContentsMargins: bad argument {arg!r}")
            parts.append(f"{arg[1:].strip()} = cm.{side}();")
        body = "".join(f"{ind}    {p}\n" for p in parts)
        return f"{ind}{{\n{body}{ind}}}"

    total = 0
    for rel in t.sources():
        if rel == "src/qwt_plot_legenditem.cpp":  # a QLayout there
            continue
        if "getContentsMargins" not in t.read(rel):
            continue
        text, n = call.subn(repl, t.read(rel))
        if n:
            t.write(rel, text)
            total += n
    if total != 10:
        raise PortError(f"getContentsMargins: expected 10 edits, found {total}")


def add_after_includes(t, rel, code):
    """Insert code after the last top-level #include of a file."""
    text = t.read(rel)
    last = None
    for m in re.finditer(r"^#include [<\"][^>\"]+[>\"]\n", text, flags=re.M):
        last = m
    if last is None:
        raise PortError(f"{rel}: no #include found")
    t.write(rel, text[: last.end()] + code + text[last.end():])


def add_include(t, rel, header, after_pattern=r"#include <q\w+\.h>\n"):
    text = t.read(rel)
    if f"#include <{header}>" in text:
        return
    m = re.search(after_pattern, text)
    if not m:
        m = re.search(r'#include "[^"]+"\n', text)
    if not m:
        raise PortError(f"{rel}: no include to anchor <{header}>")
    t.write(rel, text[: m.end()] + f"#include <{header}>\n" + text[m.end():])


def port_sources(t):
    # QPainterPath is no longer pulled in by qpainter.h.
    for rel in t.sources():
        if re.search(r"\bQPainterPath\b", t.read(rel)):
            add_include(t, rel, "qpainterpath.h")

    port_wheel_events(t)
    port_contents_margins(t)

    # QStyleOption::init() -> initFrom()
    t.sub_all(r"\b(opt|option|styleOption)\.init\(", r"\1.initFrom(", 12)

    # QApplication::globalStrut() is gone; its default was 0x0.
    t.sub_all(r"\bQApplication::globalStrut\(\)", "QSize( 0, 0 )", 6)

    # QString::sprintf()
    t.sub_all(r"\b(label|text)\.sprintf\(", r"\1 = QString::asprintf(", 6)

    # qSort / qLess / qGreater / qLowerBound / qUpperBound
    for rel in ("src/qwt_clipper.cpp", "src/qwt_plot_spectrogram.cpp",
                "src/qwt_thermo.cpp", "src/qwt_plot_dict.cpp"):
        add_include(t, rel, "algorithm")
    t.sub_all(r"\bqSort\( ([\w>.-]+) \)", r"std::sort( \1.begin(), \1.end() )", 2)
    t.replace("src/qwt_thermo.cpp", "qSort( values.begin(), values.end(), qGreater<double>() )",
              "std::sort( values.begin(), values.end(), std::greater<double>() )")
    t.replace("src/qwt_thermo.cpp", "qSort( values.begin(), values.end(), qLess<double>() )",
              "std::sort( values.begin(), values.end(), std::less<double>() )")
    t.replace("src/qwt_plot_dict.cpp", "qUpperBound(", "std::upper_bound(")
    t.replace("src/qwt_plot_dict.cpp", "qLowerBound(", "std::lower_bound(")

    # QColor::light()/dark() with a factor -> lighter()/darker()
    t.sub_all(r"\.(light|dark)\((?=\s*[^\s)])", r".\1er(", 10)

    # QFontMetrics::width() -> horizontalAdvance()
    t.sub_all(r"(fontMetrics\(\)|\bfm|QFontMetrics\( \w+ \))\.width\(",
              r"\1.horizontalAdvance(", 4)

    # QLayout::margin()/setMargin()
    t.replace("src/qwt_counter.cpp", "layout->setMargin( 0 );",
              "layout->setContentsMargins( 0, 0, 0, 0 );")
    dg = "src/qwt_dyngrid_layout.cpp"
    t.replace(dg, "    setMargin( margin );",
              "    setContentsMargins( margin, margin, margin, margin );")
    hor = "( contentsMargins().left() + contentsMargins().right() )"
    ver = "( contentsMargins().top() + contentsMargins().bottom() )"
    t.replace(dg, "int rowWidth = 2 * margin()", f"int rowWidth = {hor}")
    t.replace(dg, "rowY[0] = yOffset + margin();", "rowY[0] = yOffset + contentsMargins().top();")
    t.replace(dg, "colX[0] = xOffset + margin();", "colX[0] = xOffset + contentsMargins().left();")
    t.replace(dg, "int h = 2 * margin()", f"int h = {ver}", count=2)
    t.replace(dg, "int w = 2 * margin()", f"int w = {hor}")
    t.replace(dg, "rect.width() - 2 * margin()", f"rect.width() - {hor}")
    t.replace(dg, "rect.height() - 2 * margin()", f"rect.height() - {ver}")
    t.replace("src/qwt_legend.cpp", "2 * tl->margin()",
              "( tl->contentsMargins().left() + tl->contentsMargins().right() )")

    # QDateTime utcOffset()/setUtcOffset()
    t.sub_all(r"\b(dt|dateTime)\.setUtcOffset\(", r"\1.setOffsetFromUtc(", 4)
    t.sub_all(r"\b(dt|dateTime)\.utcOffset\(\)", r"\1.offsetFromUtc()", 3)

    # QPainter render hints that no longer exist
    t.sub_all(r"\n[ \t]*\w+->setRenderHint\( QPainter::(HighQualityAntialiasing|"
              r"NonCosmeticDefaultPen),[^;]*;\n", "\n", 4)
    t.replace("src/qwt_graphic.cpp", "hints.testFlag( QPainter::NonCosmeticDefaultPen )",
              "false", count=2)
    t.sub("src/qwt_graphic.cpp",
          r"\n[ \t]*(const )?QPainter::RenderHints hints = painter->renderHints\(\);\n"
          r"([ \t]*)if \( false \)", r"\n\2if ( false )", count=2)

    # QPainterCommand: QMatrix is gone, the transform is kept separately
    t.replace("src/qwt_painter_command.h", "        QMatrix matrix;\n", "")

    # QRegion::rects()
    t.replace("src/qwt_widget_overlay.cpp", "clipRegion.rects().size()", "clipRegion.rectCount()")
    t.sub_all(r"((?:\w+(?:\(\))?(?:->|\.))*\w+(?:\(\))?)\.rects\(\)",
              r"[]( const QRegion &r ) { return QVector<QRect>( r.begin(), r.end() ); }( \1 )", 4,
              needle=".rects()")

    # QDesktopWidget
    for rel in ("src/qwt_painter.cpp", "src/qwt_plot_rasteritem.cpp", "src/qwt_text.cpp"):
        t.replace(rel, "#include <qdesktopwidget.h>\n", "#include <qscreen.h>\n")
    t.replace("src/qwt_painter.cpp", "QDesktopWidget *desktop = QApplication::desktop();",
              "const QScreen *desktop = QGuiApplication::primaryScreen();")
    t.sub("src/qwt_painter.cpp", r"desktop->logicalDpi([XY])\(\)",
          r"qRound( desktop->logicalDotsPerInch\1() )", count=2)
    t.sub_all(r"QFont (\w+)\( (.+?), QApplication::desktop\(\) \);", r"QFont \1( \2 );", 4)

    # QPaintEngine::PostScript
    t.replace("src/qwt_plot_rasteritem.cpp", "            case QPaintEngine::PostScript:\n", "")

    # qVariantSetValue(v, x) -> v.setValue(x)
    t.sub_all(r"\bqVariantSetValue\( (\w+),\s*", r"\1.setValue( ", 8)

    # QFont::resolve(mask) -> setResolveMask(mask)
    t.sub_all(r"\.resolve\( QFont::AllPropertiesResolved \)",
              ".setResolveMask( QFont::AllPropertiesResolved )", 2)

    # QPdfWriter::setPageSizeMM()
    t.replace("src/qwt_plot_renderer.cpp", "pdfWriter.setPageSizeMM( sizeMM );",
              "pdfWriter.setPageSize( QPageSize( sizeMM, QPageSize::Millimeter ) );")

    # QTime as a stopwatch -> QElapsedTimer
    t.replace("src/qwt_wheel.cpp", "    QTime time;\n", "    QElapsedTimer time;\n")
    t.replace("src/qwt_wheel.cpp", "#include <qdatetime.h>\n",
              "#include <qdatetime.h>\n#include <qelapsedtimer.h>\n")

    # QFlags are no longer constructed from 0
    t.replace("src/qwt_dyngrid_layout.cpp", "d_data->expanding = 0;",
              "d_data->expanding = Qt::Orientations();")
    t.replace("src/qwt_scale_widget.cpp", "d_data->layoutFlags = 0;",
              "d_data->layoutFlags = LayoutFlags();")
    t.replace("src/qwt_plot_layout.h", "Options options = 0x00 );", "Options options = Options() );")

    # QtConcurrent::run(object, member, ...) -> run(member, object, ...)
    t.replace("src/qwt_plot_spectrogram.cpp", "this, &QwtPlotSpectrogram::renderTile,",
              "&QwtPlotSpectrogram::renderTile, this,")

    # QLineF::intersect() -> intersects()
    t.replace("src/qwt_compass_rose.cpp", "line1.intersect( line2, &pos )",
              "line1.intersects( line2, &pos )")

    # Qt::MidButton
    t.sub_all(r"\bQt::MidButton\b", "Qt::MiddleButton", 4)

    # C++20: no template-id on constructors/destructors (public header)
    t.replace("src/qwt_series_store.h", "    explicit QwtSeriesStore<T>();",
              "    explicit QwtSeriesStore();")
    t.replace("src/qwt_series_store.h", "    ~QwtSeriesStore<T>();", "    ~QwtSeriesStore();")

    port_gl_canvas(t)


def port_gl_canvas(t):
    """QwtPlotGLCanvas: QGLWidget -> QOpenGLWidget, painting in paintGL()."""
    h, c = "src/qwt_plot_glcanvas.h", "src/qwt_plot_glcanvas.cpp"
    t.replace(h, "#include <qgl.h>", "#include <qopenglwidget.h>")
    t.replace(h, "public QGLWidget", "public QOpenGLWidget")
    t.replace(h, "    virtual void paintEvent( QPaintEvent * );",
              "    virtual void paintGL();")
    t.replace(h, "derived from QGLWidget", "derived from QOpenGLWidget")

    t.replace(c, "class QwtPlotGLCanvasFormat: public QGLFormat",
              "class QwtPlotGLCanvasFormat: public QSurfaceFormat")
    t.replace(c, "QGLFormat( QGLFormat::defaultFormat() )",
              "QSurfaceFormat( QSurfaceFormat::defaultFormat() )")
    t.replace(c, "setSampleBuffers( true );", "setSamples( 4 );")
    t.replace(c, "    QGLWidget( QwtPlotGLCanvasFormat(), plot )\n{\n",
              "    QOpenGLWidget( plot )\n{\n    setFormat( QwtPlotGLCanvasFormat() );\n")
    t.replace(c, "void QwtPlotGLCanvas::paintEvent( QPaintEvent *event )\n{\n"
                 "    Q_UNUSED( event );\n\n",
              "void QwtPlotGLCanvas::paintGL()\n{\n")
    t.replace(c, "QGLWidget::event(", "QOpenGLWidget::event(", count=2)
    t.replace(c, "#include <qstyleoption.h>\n",
              "#include <qstyleoption.h>\n#include <qsurfaceformat.h>\n")

    # The panner and picker special-case GL canvases by class name.
    t.replace("src/qwt_plot_panner.cpp", 'cv->inherits( "QGLWidget" )',
              '( cv->inherits( "QGLWidget" ) || cv->inherits( "QOpenGLWidget" ) )')
    t.replace("src/qwt_picker.cpp", 'parent->inherits( "QGLWidget" )',
              '( parent->inherits( "QGLWidget" ) || parent->inherits( "QOpenGLWidget" ) )')


def port_build_files(t):
    t.replace("src/src.pro", "TARGET            = $$qwtLibraryTarget(qwt)",
              "TARGET            = $$qwtLibraryTarget(qwt-qt6)")
    t.replace("src/src.pri", "    QT += opengl\n", "    QT += opengl openglwidgets\n")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: port-qt6.py QWT_SOURCE_DIR")
    t = Tree(sys.argv[1])
    if (t.root / MARKER).exists():
        print(f"{t.root}: already ported", file=sys.stderr)
        return
    if not (t.root / "src" / "qwt_global.h").exists():
        sys.exit(f"{t.root}: not a Qwt source tree")
    if 'QWT_VERSION_STR   "6.1.4"' not in t.read("src/qwt_global.h"):
        sys.exit(f"{t.root}: expected Qwt 6.1.4")
    try:
        port_sources(t)
        port_build_files(t)
    except PortError as e:
        sys.exit(f"port-qt6: {e}")
    t.flush()
    (t.root / MARKER).write_text("ported\n")
    print(f"{t.root}: ported to Qt 6", file=sys.stderr)


if __name__ == "__main__":
    main()
