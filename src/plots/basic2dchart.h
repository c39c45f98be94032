#pragma once
#include "jobs/cjob.h"
#include "jobs/datareceiverjobhandler.h"
#include "jobs/jobinbox.h"
#include "plots/basic2dchartutils.h"
#include "plots/chartvariables.h"

#include <QHash>
#include <QSet>
#include <QWidget>

class Avg2DChartTableView;
class Basic2DChartTableView;
class DataReceiver;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;

// The "2D Chart" window: one result (the cell value) binned over two others (X and Y) into a
// rows x cols grid; five tabs show per cell the last value, the average, the minimum, the
// maximum and the count. Results are chosen by name, "job key.result name", from any jobs.
class Basic2DChart : public QWidget, public DataReceiverJobHandler
{
    Q_OBJECT
public:
    static constexpr int MaxCells = 1000;

    explicit Basic2DChart(QWidget *parent = nullptr);
    ~Basic2DChart() override;

    // DataReceiverJobHandler, called on the receiver's thread.
    void handleJobResult(JobPtr job) override;
    void onNewJob(const CJob *) override {}
    QObject *handlerObject() override { return this; }

    void setMainWnd(QWidget *mainWindow) { m_mainWindow = mainWindow; }
    void onJobFinished(JobPtr job, int result);
    void addResultsToCombos(const QString &name);
    void initModel(int rows, int cols, int xMax, int yMax, int xMin, int yMin);
    bool adjustAutoScaleLimits(double x, double y);
    void addSample(double x, double y, double cell);
    void checkAndSetValue(Basic2DChartTableView *view, double x, double y, double cell);
    void saveSettings();

    const ChartVariables &grid() const { return m_grid; }
    bool isActive() const { return m_active; }
    DataReceiver *receiver() const { return m_receiver; }
    Avg2DChartTableView *averageView() const { return m_avgView; }
    // The message of a refused Apply (empty when the last one was taken).
    QString message() const;
    // Whether the axis lists offer a result: numbers only.
    static bool offeredAsAxis(const CJobResult &result);
    // The name a result is chosen by: "key.result", with " (ECU)" when two ECUs run the job. A
    // name of a second ECU joins the axis lists only when offered.
    QString resultName(const CJob &job, const CJobResult &result, bool offered);
    // The name an axis list shows in its box. Where the box is too narrow the job is shortened
    // first, or left out where no other job has the result, so that the result and the ECU stay.
    static QString shownAxisText(const QComboBox *combo);
    static QString shortAxisName(const QString &name, const QStringList &names, const QFontMetrics &fm,
                                 int width);

signals:
    void chartVarsUpdated(ChartVariables &vars);
    void setValue(qreal x, qreal y, qreal cell);
    void formatView();
    void formatTable();
    void valueRowSet(int row, int col, qreal value);
    void valueSet(qreal x, qreal y, qreal value);
    void clear();
    void limitsChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

public slots:
    void on_pushButton_clicked();
    void on_btnSetVal_clicked();
    void on_chkAutoScale_clicked();
    void on_chkDebug_clicked();
    void on_btnChart3D_clicked() {}
    void on_btn3DLast_clicked() {}
    void on_btn3DAvg_clicked() {}
    void on_btn3DMin_clicked() {}
    void on_btn3DMax_clicked() {}

private:
    JobInbox m_inbox;
    void buildForm();
    void handleJobMainThread(JobPtr job);
    void restoreStoredNames();
    // The axis lists as wide as their longest name, up to a third of the window.
    void fitAxisLists();
    void showAutoScaleLimits();

    ChartVariables m_grid;
    QString m_xName;
    QString m_yName;
    QString m_cellName;
    bool m_xSeen = false;
    bool m_ySeen = false;
    bool m_cellSeen = false;
    double m_x = 0;
    double m_y = 0;
    double m_cell = 0;
    int m_nameWidth = 0;
    int m_widestName = 0; // pixels, in the lists' font
    // Axis combos (X, Y, cell) the user has chosen in; the others follow the defaults.
    bool m_picked[3] = {false, false, false};
    // The result count of each job (by queue key) whose names were added.
    QHash<QString, int> m_knownResultCounts;
    Basic2DChartUtils m_utils;
    bool m_active = false;
    Avg2DChartTableView *m_avgView = nullptr;
    QWidget *m_mainWindow = nullptr;
    DataReceiver *m_receiver = nullptr;
    // The ECU that first brought each "key.result" name, and the names two ECUs share.
    QHash<QString, QByteArray> m_nameEcu;
    QSet<QString> m_sharedNames;

    QCheckBox *m_chkDebug = nullptr;
    QWidget *m_widgetDebug = nullptr;
    QLineEdit *m_txtXVal = nullptr;
    QLineEdit *m_txtYVal = nullptr;
    QLineEdit *m_txtCellValue = nullptr;
    QCheckBox *m_chkAutoScale = nullptr;
    QLineEdit *m_txtCols = nullptr;
    QLineEdit *m_txtRows = nullptr;
    QLineEdit *m_txtXMin = nullptr;
    QLineEdit *m_txtXMax = nullptr;
    QLineEdit *m_txtYMin = nullptr;
    QLineEdit *m_txtYMax = nullptr;
    // The limit fields' texts for a fixed grid, kept while AutoScale shows its own limits.
    QString m_fixedLimits[4];
    QLabel *m_lblXMin = nullptr;
    QLabel *m_lblXMax = nullptr;
    QLabel *m_lblYMin = nullptr;
    QLabel *m_lblYMax = nullptr;
    QComboBox *m_cmbX = nullptr;
    QComboBox *m_cmbY = nullptr;
    QComboBox *m_cmbCell = nullptr;
    QLabel *m_lblMessage = nullptr;
    QTabWidget *m_tabs = nullptr;
    QTextEdit *m_txtOutput = nullptr;
    QList<Basic2DChartTableView *> m_views;
};
