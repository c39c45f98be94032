/*
 * Bins samples of three chosen job results (X, Y and the cell value) into five grid tables: last
 * value, average, minimum, maximum and count. Jobs arrive from a DataReceiver on another thread
 * and are posted to an inbox that runs on the main thread. There onJobFinished names each result,
 * offers the numeric ones in the three combo boxes and, once an X, a Y and a cell value have all
 * been seen, widens the AutoScale limits and emits setValue to every view. Apply checks the rows
 * and columns and starts a new grid through initModel. The chosen names are saved to AppSettings
 * in the destructor and restored each time names are added.
 */
#include "plots/basic2dchart.h"
#include "base/appsettings.h"
#include "base/klog.h"
#include "jobs/datareceiver.h"
#include "plots/avg2dcharttableview.h"
#include "plots/basic2dcharttableview.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr const char *Cat = "chart";
// Settings group that holds the three stored axis choices.
const QString Group = QStringLiteral("chart2D");

// These object names matter: the constructor finds the views by them, and connectSlotsByName wires
// slots such as on_pushButton_clicked by them.
template <typename T> T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Writes its current name shortened in the middle where the box is too narrow for it: the result
// and the ECU at the end of a name stay in sight.
class AxisComboBox : public QComboBox
{
public:
    using QComboBox::QComboBox;

protected:
    // Draws the frame and arrow from the real state and replaces only the label text. The popup
    // list and currentText keep the full name.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        painter.drawComplexControl(QStyle::CC_ComboBox, opt);
        opt.currentText = Basic2DChart::shownAxisText(this);
        painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
    }
};

// Empty or non-integer text, such as "10.5", reads as 0.
int readInt(const QLineEdit *field)
{
    return field->text().toInt(nullptr, 10);
}
} // namespace

Basic2DChart::Basic2DChart(QWidget *parent)
    : QWidget(parent), m_inbox(this, [this](const QList<JobPtr> &jobs) {
          for (const JobPtr &job : jobs)
              handleJobMainThread(job);
      })
{
    // buildForm must run first, because the findChild calls and m_views depend on the widgets it
    // creates.
    buildForm();
    findChild<Basic2DChartTableView *>(QStringLiteral("tableMax"))->setMode(Basic2DChartTableView::Maximum);
    findChild<Basic2DChartTableView *>(QStringLiteral("tableMin"))->setMode(Basic2DChartTableView::Minimum);
    findChild<Basic2DChartTableView *>(QStringLiteral("tableView"))
        ->setMode(Basic2DChartTableView::LastValue);
    findChild<Basic2DChartTableView *>(QStringLiteral("tableCount"))->setMode(Basic2DChartTableView::Count);
    for (Basic2DChartTableView *view : std::as_const(m_views)) {
        connect(this, &Basic2DChart::chartVarsUpdated, view, &Basic2DChartTableView::onChartVarsUpdated);
        connect(this, &Basic2DChart::formatTable, view, &Basic2DChartTableView::formatTable);
        connect(this, &Basic2DChart::formatView, view, &Basic2DChartTableView::formatView);
        // The average view is connected to Avg2DChartTableView::setValue, which accumulates sums
        // and counts, not to the base slot.
        if (view == m_avgView)
            connect(this, &Basic2DChart::setValue, m_avgView, &Avg2DChartTableView::setValue);
        else
            connect(this, &Basic2DChart::setValue, view, &Basic2DChartTableView::setValue);
    }
    m_txtOutput->hide();
    // The order matters. The AutoScale slot runs before Apply, so it saves the typed default
    // limits while the fields still hold them. Apply then builds the first 10 by 10 grid, and
    // initModel overwrites the fields with the auto limits.
    on_chkAutoScale_clicked();
    on_pushButton_clicked();
    on_chkDebug_clicked();
    for (int i = 0; i < m_tabs->count(); ++i)
        m_tabs->widget(i)->setAutoFillBackground(true);
    // Attached last, so no job can arrive before the views and the grid exist.
    m_receiver = DataReceiver::attach(*this, nullptr, 50);
}

Basic2DChart::~Basic2DChart()
{
    // Saved before the combo boxes are destroyed, since the settings are read from them.
    saveSettings();
    DataReceiver::detach(m_receiver);
    m_receiver = nullptr;
}

void Basic2DChart::buildForm()
{
    setObjectName(QStringLiteral("Basic2DChart"));
    resize(851, 763);
    setWindowTitle(tr("2D Chart"));
    auto *verticalLayout = named(new QVBoxLayout(this), "verticalLayout");
    auto *columns = named(new QHBoxLayout, "horizontalLayout_6");
    verticalLayout->addLayout(columns);
    auto *left = named(new QVBoxLayout, "verticalLayout_2");
    auto *right = named(new QVBoxLayout, "verticalLayout_3");
    // Stretch factors 1 and 9 give the controls a narrow left column and the tables the rest.
    columns->addLayout(left, 1);
    columns->addLayout(right, 9);

    auto *groupBox = named(new QGroupBox(this), "groupBox");
    auto *debugLayout = new QVBoxLayout(groupBox);
    m_chkDebug = named(new QCheckBox(tr("Debug"), groupBox), "chkDebug");
    m_widgetDebug = named(new QWidget(groupBox), "widgetDebug");
    auto *debugGrid = new QGridLayout(m_widgetDebug);
    debugGrid->setContentsMargins(0, 0, 0, 0);
    m_txtYVal = named(new QLineEdit(m_widgetDebug), "txtYVal");
    m_txtXVal = named(new QLineEdit(m_widgetDebug), "txtXVal");
    m_txtCellValue = named(new QLineEdit(m_widgetDebug), "txtCellValue");
    debugGrid->addWidget(named(new QLabel(tr("Y Val."), m_widgetDebug), "lblDgbYVal"), 0, 0);
    debugGrid->addWidget(m_txtYVal, 0, 1);
    debugGrid->addWidget(named(new QLabel(tr("X Val."), m_widgetDebug), "lblDbgXVal"), 1, 0);
    debugGrid->addWidget(m_txtXVal, 1, 1);
    debugGrid->addWidget(named(new QLabel(tr("Value:"), m_widgetDebug), "lblDbgVal"), 2, 0);
    debugGrid->addWidget(m_txtCellValue, 2, 1);
    debugGrid->addWidget(named(new QPushButton(tr("Set Value"), m_widgetDebug), "btnSetVal"), 3, 0, 1, 2);
    debugLayout->addWidget(m_chkDebug);
    debugLayout->addWidget(m_widgetDebug);
    left->addWidget(groupBox);

    auto *groupBox2 = named(new QGroupBox(tr("Table Parameters"), this), "groupBox_2");
    auto *tableGrid = new QGridLayout(groupBox2);
    m_chkAutoScale = named(new QCheckBox(tr("AutoScale"), groupBox2), "chkAutoScale");
    // AutoScale starts checked, so the constructor's call to on_chkAutoScale_clicked disables the
    // limit fields.
    m_chkAutoScale->setChecked(true);
    m_txtCols = named(new QLineEdit(QStringLiteral("10"), groupBox2), "txtCols");
    m_txtRows = named(new QLineEdit(QStringLiteral("10"), groupBox2), "txtRows");
    tableGrid->addWidget(m_chkAutoScale, 0, 0, 1, 2);
    tableGrid->addWidget(named(new QLabel(tr("Cols"), groupBox2), "lblCols"), 1, 0);
    tableGrid->addWidget(m_txtCols, 1, 1);
    tableGrid->addWidget(named(new QLabel(tr("Rows"), groupBox2), "lblRows"), 2, 0);
    tableGrid->addWidget(m_txtRows, 2, 1);
    left->addWidget(groupBox2);

    auto *groupBox3 = named(new QGroupBox(tr("Axis Parameters"), this), "groupBox_3");
    auto *axisGrid = new QGridLayout(groupBox3);
    m_lblXMin = named(new QLabel(tr("X Min"), groupBox3), "lblXMin");
    m_lblXMax = named(new QLabel(tr("X Max."), groupBox3), "lblXMax");
    m_lblYMin = named(new QLabel(tr("Y Min"), groupBox3), "lblYMin");
    m_lblYMax = named(new QLabel(tr("Y Max"), groupBox3), "lblYMax");
    m_txtXMin = named(new QLineEdit(QStringLiteral("0"), groupBox3), "txtXMin");
    m_txtXMax = named(new QLineEdit(QStringLiteral("10000"), groupBox3), "txtXMax");
    m_txtYMin = named(new QLineEdit(QStringLiteral("0"), groupBox3), "txtYMin");
    m_txtYMax = named(new QLineEdit(QStringLiteral("100"), groupBox3), "txtYMax");
    axisGrid->addWidget(m_lblXMin, 0, 0);
    axisGrid->addWidget(m_txtXMin, 0, 1);
    axisGrid->addWidget(m_lblXMax, 1, 0);
    axisGrid->addWidget(m_txtXMax, 1, 1);
    axisGrid->addWidget(m_lblYMin, 2, 0);
    axisGrid->addWidget(m_txtYMin, 2, 1);
    axisGrid->addWidget(m_lblYMax, 3, 0);
    axisGrid->addWidget(m_txtYMax, 3, 1);
    axisGrid->setRowStretch(4, 1);
    left->addWidget(groupBox3, 1);

    auto *groupBox4 = named(new QGroupBox(tr("Data labels"), this), "groupBox_4");
    auto *labelsLayout = new QVBoxLayout(groupBox4);
    QFont comboFont = font();
    comboFont.setPointSize(10);
    m_cmbX = named(new AxisComboBox(groupBox4), "cmbXResult");
    m_cmbY = named(new AxisComboBox(groupBox4), "cmbYResult");
    m_cmbCell = named(new AxisComboBox(groupBox4), "cmbCell");
    const std::pair<const char *, QComboBox *> rows[] = {
        {"label_8", m_cmbX}, {"label_9", m_cmbY}, {"label_10", m_cmbCell}};
    const QString texts[] = {tr("X Axis"), tr("Y Axis"), tr("Z Axis")};
    for (int i = 0; i < 3; ++i) {
        labelsLayout->addWidget(named(new QLabel(texts[i], groupBox4), rows[i].first));
        rows[i].second->setFont(comboFont);
        rows[i].second->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        // An 18-character minimum keeps the boxes from sizing to their longest name. AxisComboBox
        // shortens names that don't fit.
        rows[i].second->setMinimumContentsLength(18);
        // The whole name where the box shows it shortened.
        connect(rows[i].second, &QComboBox::currentTextChanged, rows[i].second, &QWidget::setToolTip);
        labelsLayout->addWidget(rows[i].second);
    }
    left->addWidget(groupBox4);
    left->addWidget(named(new QPushButton(tr("Apply"), this), "pushButton"));
    left->addWidget(named(new QPushButton(tr("3D Chart"), this), "btnChart3D"));
    m_lblMessage = named(new QLabel(this), "lblMessage");
    m_lblMessage->setWordWrap(true);
    QFont bold = m_lblMessage->font();
    bold.setBold(true);
    m_lblMessage->setFont(bold);
    m_lblMessage->hide();
    left->addWidget(m_lblMessage);
    QComboBox *const axes[] = {m_cmbX, m_cmbY, m_cmbCell};
    for (int i = 0; i < 3; ++i)
        connect(axes[i], &QComboBox::activated, this, [this, i] { m_picked[i] = true; });

    m_tabs = named(new QTabWidget(this), "tabWidget");
    // Returns the page layout, so the caller can add widgets to a page built without a view.
    const auto addTab = [this](const QString &title, Basic2DChartTableView *view, const char *viewName,
                               const char *buttonName) {
        auto *page = new QWidget(m_tabs);
        auto *layout = new QVBoxLayout(page);
        if (view) {
            view->setParent(page);
            view->setObjectName(QLatin1String(viewName));
            view->setEditTriggers(QAbstractItemView::NoEditTriggers);
            layout->addWidget(view);
        }
        if (buttonName)
            layout->addWidget(named(new QPushButton(tr("3D Chart"), page), buttonName));
        m_tabs->addTab(page, title);
        return layout;
    };
    auto *last = new Basic2DChartTableView;
    auto *minimum = new Basic2DChartTableView;
    auto *maximum = new Basic2DChartTableView;
    auto *count = new Basic2DChartTableView;
    addTab(tr("Last"), last, "tableView", "btn3DLast");
    // The Average page starts empty. The Avg2DChartTableView and its button are added into its
    // layout below.
    QVBoxLayout *averageLayout = addTab(tr("Average"), nullptr, nullptr, nullptr);
    averageLayout->setObjectName(QStringLiteral("verticalLayout_10"));
    m_avgView = named(new Avg2DChartTableView(this), "tableAverage");
    m_avgView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    averageLayout->addWidget(m_avgView);
    // widget(1) is the Average page, the second tab added.
    averageLayout->addWidget(named(new QPushButton(tr("3D Chart"), m_tabs->widget(1)), "btn3DAvg"));
    addTab(tr("Minimum"), minimum, "tableMin", "btn3DMin");
    addTab(tr("Maximum"), maximum, "tableMax", "btn3DMax");
    addTab(tr("Count"), count, "tableCount", nullptr);
    // The Average tab is shown first.
    m_tabs->setCurrentIndex(1);
    right->addWidget(m_tabs);
    // The 3D view of the tables is not built: its buttons would do nothing.
    for (const char *name : {"btnChart3D", "btn3DLast", "btn3DAvg", "btn3DMin", "btn3DMax"}) {
        if (auto *button = findChild<QPushButton *>(QLatin1String(name)))
            button->hide();
    }
    m_txtOutput = named(new QTextEdit(this), "txtOutput");
    m_txtOutput->setFont(QFont(QStringLiteral("Courier New"), 10));
    right->addWidget(m_txtOutput);
    // Last comes first, so showAutoScaleLimits takes the heading decimals from the Last view.
    m_views = {last, m_avgView, minimum, maximum, count};
    // Must run after every named child exists. It wires on_pushButton_clicked,
    // on_btnSetVal_clicked, on_chkAutoScale_clicked and on_chkDebug_clicked.
    QMetaObject::connectSlotsByName(this);
}

// Receiver thread: only the shared pointer travels.
void Basic2DChart::handleJobResult(JobPtr job)
{
    m_inbox.post(std::move(job));
}

void Basic2DChart::handleJobMainThread(JobPtr job)
{
    // The second argument is not used.
    onJobFinished(job, 0);
}

// Trimmed text such as " 12.5 " counts as a number. "OK" does not, and neither does binary data
// shown as "1234".
bool Basic2DChart::offeredAsAxis(const CJobResult &result)
{
    // Only numbers make an axis or a cell: units, status texts and binary data are left out.
    // Binary data is a hex text even where its digits read as a number.
    bool numeric = result.format != FormatText && result.format != FormatBinary;
    if (result.format == FormatText)
        result.valueText.trimmed().toDouble(&numeric);
    return numeric;
}

// Names a result "JOB.RESULT". The first ECU to report a name keeps it plain. When a different ECU
// reports the same plain name, every later occurrence becomes "JOB.RESULT (ECU)". So after E1 and
// then E2 report job.SPEED, the lists hold "job.SPEED (E1)" and "job.SPEED (E2)".
QString Basic2DChart::resultName(const CJob &job, const CJobResult &result, bool offered)
{
    const QString plain = job.key() + QLatin1Char('.') + QString::fromUtf8(result.name);
    // m_nameEcu remembers which ECU first reported each plain name.
    const auto it = m_nameEcu.constFind(plain);
    if (it == m_nameEcu.cend()) {
        m_nameEcu.insert(plain, job.ecu);
        return plain;
    }
    const auto qualified = [&plain](const QByteArray &ecu) {
        return plain + QStringLiteral(" (") + QString::fromUtf8(ecu) + QLatin1Char(')');
    };
    // Once a name is in m_sharedNames, results skip straight to the qualified name below,
    // including those of the first ECU.
    if (!m_sharedNames.contains(plain)) {
        if (it.value() == job.ecu)
            return plain;
        // A second ECU runs the job: from now on both carry their ECU.
        m_sharedNames.insert(plain);
        const QString first = qualified(it.value());
        QList<QComboBox *> chosen;
        bool listed = false;
        for (QComboBox *combo : {m_cmbX, m_cmbY, m_cmbCell}) {
            const int index = combo->findText(plain, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index < 0)
                continue;
            listed = true;
            if (combo->currentIndex() == index)
                chosen << combo;
            // Removing the current item changes the selection, which is why the chosen boxes were
            // collected first.
            combo->removeItem(index);
        }
        // Only a name the lists offered comes back under its ECU.
        if (listed)
            addResultsToCombos(first);
        // An axis on that result stays on it (the first ECU's), under its new name.
        for (QComboBox *combo : std::as_const(chosen))
            combo->setCurrentIndex(combo->findText(first, Qt::MatchExactly | Qt::MatchCaseSensitive));
        // The three tracked names are read again because the removals and reselections changed the
        // current texts.
        m_xName = m_cmbX->currentText();
        m_yName = m_cmbY->currentText();
        m_cellName = m_cmbCell->currentText();
    }
    const QString name = qualified(job.ecu);
    // Checking the cell box alone is enough, since addResultsToCombos adds each name to all three
    // boxes.
    if (offered && m_cmbCell->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
        addResultsToCombos(name);
    return name;
}

void Basic2DChart::onJobFinished(JobPtr job, int)
{
    if (!job)
        return;
    KLOG_DEBUG(Cat, "onJobFinished:%s", qUtf8Printable(job->key()));
    QStringList names;
    names.reserve(job->results.size());
    for (const CJobResult &result : std::as_const(job->results)) {
        const bool numeric = offeredAsAxis(result);
        const QString name = resultName(*job, result, numeric);
        if (numeric)
            names << name;
        // Text that does not parse reads as 0.
        const double v = result.valueText.toDouble();
        KLOG_TRACE(Cat, "resultVal:%f", v);
        // An infinite value would widen the limits for good and leave every bin empty.
        if (!std::isfinite(v))
            continue;
        // One result can feed several axes when it is chosen for more than one.
        if (name == m_xName) {
            m_x = v;
            m_xSeen = true;
            KLOG_TRACE(Cat, "X val:%f", v);
        }
        if (name == m_yName) {
            m_y = v;
            m_ySeen = true;
            KLOG_TRACE(Cat, "Y val:%f", v);
        }
        if (name == m_cellName) {
            m_cell = v;
            m_cellSeen = true;
            KLOG_TRACE(Cat, "Cell val:%f", v);
        }
    }
    // The seen flags outlive the call, so X from one job and Y and the cell value from later jobs
    // combine into one sample. A value that arrives again before the sample is taken replaces the
    // earlier one.
    if (m_xSeen && m_ySeen && m_cellSeen) {
        const bool changed = adjustAutoScaleLimits(m_x, m_y);
        KLOG_DEBUG(Cat, "values OK, changed:%d", int(changed));
        addSample(m_x, m_y, m_cell);
        // Reset, so each sample needs a fresh value for all three axes.
        m_xSeen = m_ySeen = m_cellSeen = false;
    } else {
        KLOG_TRACE(Cat, "values NOT OK");
    }
    // Each job adds its names when it brings more results than it did before.
    int &known = m_knownResultCounts[job->queueKey()];
    if (job->resultCount() > known) {
        for (const QString &name : std::as_const(names))
            addResultsToCombos(name);
        known = job->resultCount();
    }
}

// Only widens the limits. After Apply under AutoScale the grid spans 0..0, and a sample at x 250
// raises xMax to 250. The views are told only when a limit moved; the return value says whether
// one did.
bool Basic2DChart::adjustAutoScaleLimits(double x, double y)
{
    KLOG_DEBUG(Cat, "> adjustAutoScale");
    if (!m_chkAutoScale->isChecked()) {
        KLOG_DEBUG(Cat, "< adjustAutoScale");
        return false;
    }
    bool changed = false;
    // When AutoScale is on, each of the four limits is tested against the new point.
    if (x < m_grid.xMin) {
        m_grid.xMin = x;
        changed = true;
    }
    if (x > m_grid.xMax) {
        m_grid.xMax = x;
        changed = true;
    }
    if (y < m_grid.yMin) {
        m_grid.yMin = y;
        changed = true;
    }
    if (y > m_grid.yMax) {
        m_grid.yMax = y;
        changed = true;
    }
    if (changed) {
        KLOG_DEBUG(Cat, "limits changed");
        emit chartVarsUpdated(m_grid);
        emit formatTable();
        emit formatView();
        showAutoScaleLimits();
        KLOG_DEBUG(Cat, "emit chartVars Updated");
    }
    KLOG_DEBUG(Cat, "< adjustAutoScale");
    return changed;
}

// m_active stays false until all three boxes have a name, so earlier samples are dropped.
void Basic2DChart::addSample(double x, double y, double cell)
{
    if (m_active)
        checkAndSetValue(nullptr, x, y, cell);
}

void Basic2DChart::checkAndSetValue(Basic2DChartTableView *, double x, double y, double cell)
{
    KLOG_DEBUG(Cat, "> checkAndSetValue");
    // Reaches all five views through the connections made in the constructor.
    emit setValue(x, y, cell);
    KLOG_DEBUG(Cat, "< checkAndSetValue");
}

// Uses the edit-field rectangle the style reports, so the shortening matches the room the label is
// drawn into. All items are passed along so shared result prefixes can be found.
QString Basic2DChart::shownAxisText(const QComboBox *combo)
{
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.currentText = combo->currentText();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
    QStringList others;
    others.reserve(combo->count());
    for (int i = 0; i < combo->count(); ++i)
        others << combo->itemText(i);
    return shortAxisName(opt.currentText, others, combo->fontMetrics(), field.width());
}

QString Basic2DChart::shortAxisName(const QString &name, const QStringList &names, const QFontMetrics &fm,
                                    int width)
{
    // A name that fits is returned unchanged.
    if (fm.horizontalAdvance(name) <= width)
        return name;
    // A name without a dot has no job part and is shortened as a whole.
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return fm.elidedText(name, Qt::ElideMiddle, width);
    const QString job = name.left(dot);
    const QString tail = name.mid(dot); // ".RESULT" or ".RESULT (ECU)"
    // The ECU suffix is never cut; the result is, in its middle, when nothing else is left.
    const int open = tail.endsWith(QLatin1Char(')')) ? tail.lastIndexOf(QStringLiteral(" (")) : -1;
    const QString result = (open > 0 ? tail.left(open) : tail).mid(1);
    const QString ecu = open > 0 ? tail.mid(open) : QString();
    // The result keeps its start, from where it differs from the other results on.
    qsizetype shared = 0;
    for (const QString &other : names) {
        QString theirs = other.mid(other.indexOf(QLatin1Char('.')) + 1);
        if (theirs.endsWith(QLatin1Char(')')) && theirs.lastIndexOf(QStringLiteral(" (")) > 0)
            theirs.truncate(theirs.lastIndexOf(QStringLiteral(" (")));
        if (theirs.isEmpty() || theirs == result)
            continue;
        qsizetype n = 0;
        while (n < std::min(theirs.size(), result.size()) && theirs.at(n) == result.at(n))
            ++n;
        shared = std::max(shared, std::min(n, result.size() - 1));
    }
    // Fits the result into the room left after lead and ecu, cut at its right end. If that keeps
    // no more than the shared prefix, the prefix is replaced by an ellipsis instead. With shared
    // 6, "SPEED…" becomes "…LEFT" when the room allows it.
    const auto fitTail = [&](const QString &lead, int room) {
        const int left = std::max(0, room - fm.horizontalAdvance(lead) - fm.horizontalAdvance(ecu));
        QString shown = fm.elidedText(result, Qt::ElideRight, left);
        if (shown.size() - 1 <= shared && shown != result) {
            const QString ellipsis(QChar(0x2026));
            shown = ellipsis +
                    fm.elidedText(result.mid(shared), Qt::ElideRight, left - fm.horizontalAdvance(ellipsis));
        }
        return lead + shown + ecu;
    };
    // Another job shows the same result and ECU, so the job part cannot be dropped.
    bool jobsApart = false;
    for (const QString &other : names) {
        if (other != name && other.endsWith(tail))
            jobsApart = true;
    }
    const int jobRoom = width - fm.horizontalAdvance(tail);
    if (!jobsApart) {
        // The job goes first: shortened while a few of its letters fit, else left out.
        if (jobRoom >= fm.horizontalAdvance(job.left(3) + QChar(0x2026)))
            return fm.elidedText(job, Qt::ElideRight, jobRoom) + tail;
        return fitTail(QString(), width);
    }
    // Another job has the same result: both ends of the job keep the two apart.
    const QString lead =
        fm.elidedText(job, Qt::ElideMiddle, std::max(jobRoom, width * 2 / 5)) + QLatin1Char('.');
    return fitTail(lead, width);
}

// Turns the widest name into a combo box width through the style. It is capped at a third of the
// window, so at 900 pixels no box asks for more than 300. It never goes below the box's own size
// hint.
void Basic2DChart::fitAxisLists()
{
    QStyleOptionComboBox opt;
    opt.initFrom(m_cmbX);
    const QSize text(m_widestName, m_cmbX->fontMetrics().height());
    const int needed = style()->sizeFromContents(QStyle::CT_ComboBox, &opt, text, m_cmbX).width();
    for (QComboBox *combo : {m_cmbX, m_cmbY, m_cmbCell}) {
        // A name wider than the third is shortened in the middle (AxisComboBox).
        combo->setMinimumWidth(std::max(std::min(needed, width() / 3), combo->minimumSizeHint().width()));
    }
}

void Basic2DChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Height changes leave the cap of a third of the width unchanged.
    if (event->size().width() != event->oldSize().width())
        fitAxisLists();
}

// Adding names fills the combo boxes and brings back the stored choices; the grid and its
// samples stay (only Apply starts a new grid).
void Basic2DChart::addResultsToCombos(const QString &name)
{
    KLOG_DEBUG(Cat, ">addResultToCombos");
    for (QComboBox *combo : {m_cmbX, m_cmbY, m_cmbCell}) {
        // Each name is added once, to all three boxes.
        if (combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
            combo->addItem(name);
    }
    // Both widths only grow. m_widestName sizes the boxes, and m_nameWidth sizes their popup
    // lists.
    const int width = m_cmbX->fontMetrics().horizontalAdvance(name);
    m_nameWidth = std::max(m_nameWidth, width);
    if (width > m_widestName) {
        m_widestName = width;
        fitAxisLists();
    }
    if (m_cmbX->view()->width() < m_nameWidth) {
        // The room for a scroll bar and margin is added to m_nameWidth itself before the three
        // popups get it as their minimum.
        m_nameWidth += style()->pixelMetric(QStyle::PM_ScrollBarExtent) + m_cmbX->view()->autoScrollMargin();
        for (QComboBox *combo : {m_cmbX, m_cmbY, m_cmbCell})
            combo->view()->setMinimumWidth(m_nameWidth);
    }
    // The three axes start on different results: X on the first, Y on the second, the cell on the
    // third, each set once when its item arrives and only while nobody has chosen there.
    QComboBox *const axes[] = {m_cmbX, m_cmbY, m_cmbCell};
    for (int i = 0; i < 3; ++i) {
        // count == i + 1 holds just when item i arrives. X takes the first name, Y the second and
        // the cell the third, unless the user already picked.
        if (!m_picked[i] && axes[i]->count() == i + 1)
            axes[i]->setCurrentIndex(i);
    }
    // Stored choices override the defaults once their names are listed. A stored name not listed
    // yet is tried again on every later add.
    restoreStoredNames();
    m_xName = m_cmbX->currentText();
    m_yName = m_cmbY->currentText();
    m_cellName = m_cmbCell->currentText();
    // m_active is only ever set here, never cleared.
    if (!m_xName.isEmpty() && !m_yName.isEmpty() && !m_cellName.isEmpty())
        m_active = true;
    KLOG_DEBUG(Cat, "<addResultToCombos");
}

void Basic2DChart::restoreStoredNames()
{
    const std::pair<const char *, QComboBox *> stored[] = {
        {"lastXresult", m_cmbX}, {"lastYresult", m_cmbY}, {"lastZresult", m_cmbCell}};
    for (const auto &[key, combo] : stored) {
        // Each stored name is the combo text saved by saveSettings for that axis.
        const QString name = AppSettings::instance().value(Group, QLatin1String(key), QString()).toString();
        if (name.isEmpty())
            continue;
        const int index = combo->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index >= 0)
            combo->setCurrentIndex(index);
    }
}

void Basic2DChart::on_pushButton_clicked()
{
    const int rows = readInt(m_txtRows);
    const int cols = readInt(m_txtCols);
    // MaxCells bounds both sides, so a typo such as 10000 is refused before any table is built.
    if (rows < 1 || cols < 1 || rows > MaxCells || cols > MaxCells) {
        // Nothing changes: an empty or huge grid would have no bins or freeze the window.
        m_lblMessage->setText(
            tr("Rows and Cols must be whole numbers from 1 to %1; the table is kept as it is.")
                .arg(MaxCells));
        m_lblMessage->show();
        KLOG_WARN(Cat, "Apply refused: rows '%s', cols '%s'", qUtf8Printable(m_txtRows->text()),
                  qUtf8Printable(m_txtCols->text()));
        return;
    }
    m_lblMessage->clear();
    m_lblMessage->hide();
    // Under AutoScale the grid starts at 0..0 and grows with the samples. Otherwise the typed
    // limits are used, read as integers.
    int xMax = 0, yMax = 0, xMin = 0, yMin = 0;
    if (!m_chkAutoScale->isChecked()) {
        xMax = readInt(m_txtXMax);
        yMax = readInt(m_txtYMax);
        xMin = readInt(m_txtXMin);
        yMin = readInt(m_txtYMin);
    }
    initModel(rows, cols, xMax, yMax, xMin, yMin);
    m_xName = m_cmbX->currentText();
    m_yName = m_cmbY->currentText();
    m_cellName = m_cmbCell->currentText();
    if (!m_xName.isEmpty() && !m_yName.isEmpty() && !m_cellName.isEmpty())
        m_active = true;
}

QString Basic2DChart::message() const
{
    return m_lblMessage->text();
}

// Clearing m_knownResultCounts lets every job offer its names again on its next result. Duplicates
// are skipped in addResultsToCombos. The emits make all views rebuild for the new grid.
void Basic2DChart::initModel(int rows, int cols, int xMax, int yMax, int xMin, int yMin)
{
    m_grid.rows = rows;
    m_grid.cols = cols;
    m_grid.xMax = xMax;
    m_grid.yMax = yMax;
    m_grid.xMin = xMin;
    m_grid.yMin = yMin;
    m_knownResultCounts.clear();
    emit chartVarsUpdated(m_grid);
    emit formatTable();
    emit formatView();
    showAutoScaleLimits();
}

// Under AutoScale the limit fields show the limits in use, as the headings write them; the
// limits typed for a fixed grid come back when AutoScale is turned off.
void Basic2DChart::showAutoScaleLimits()
{
    if (!m_chkAutoScale->isChecked())
        return;
    // The views wrote their headings for this grid just now.
    const int decimals = m_views.isEmpty() ? 0 : m_views.first()->headingDecimals();
    // Written with the views' heading decimals, so the fields read like the table headings.
    m_txtXMin->setText(Basic2DChartTableView::headingText(m_grid.xMin, decimals));
    m_txtXMax->setText(Basic2DChartTableView::headingText(m_grid.xMax, decimals));
    m_txtYMin->setText(Basic2DChartTableView::headingText(m_grid.yMin, decimals));
    m_txtYMax->setText(Basic2DChartTableView::headingText(m_grid.yMax, decimals));
}

// Debug path. It turns sampling on even without chosen names, and leaves the seen flags of job
// values alone.
void Basic2DChart::on_btnSetVal_clicked()
{
    m_active = true;
    m_x = m_txtXVal->text().toDouble();
    m_y = m_txtYVal->text().toDouble();
    m_cell = m_txtCellValue->text().toDouble();
    adjustAutoScaleLimits(m_x, m_y);
    addSample(m_x, m_y, m_cell);
}

void Basic2DChart::on_chkAutoScale_clicked()
{
    const bool fixed = !m_chkAutoScale->isChecked();
    QLineEdit *const fields[] = {m_txtXMin, m_txtXMax, m_txtYMin, m_txtYMax};
    // Acts only when the state changes. Turning AutoScale on saves the typed limits, which at
    // start are 0, 10000, 0 and 100, before the fields show the auto limits. Turning it off puts
    // the typed limits back.
    if (fixed != m_txtXMin->isEnabled()) {
        for (int i = 0; i < 4; ++i) {
            if (fixed)
                fields[i]->setText(m_fixedLimits[i]);
            else
                m_fixedLimits[i] = fields[i]->text();
        }
        showAutoScaleLimits();
    }
    for (QWidget *w : std::initializer_list<QWidget *>{m_txtXMin, m_txtXMax, m_txtYMin, m_txtYMax, m_lblXMin,
                                                       m_lblXMax, m_lblYMin, m_lblYMax})
        w->setEnabled(fixed);
}

void Basic2DChart::on_chkDebug_clicked()
{
    m_widgetDebug->setVisible(m_chkDebug->isChecked());
}

void Basic2DChart::saveSettings()
{
    // Nothing is saved while the cell box is empty, so a window that never got results keeps the
    // stored choices.
    if (m_cmbCell->currentText().isEmpty())
        return;
    AppSettings::instance().setValue(Group, QStringLiteral("lastXresult"), m_cmbX->currentText());
    AppSettings::instance().setValue(Group, QStringLiteral("lastYresult"), m_cmbY->currentText());
    AppSettings::instance().setValue(Group, QStringLiteral("lastZresult"), m_cmbCell->currentText());
}
