#pragma once
// The modal input boxes a script asks for, as the engine sees them: one call per box kind, each
// giving the answer when the user confirmed the box and nothing when it was cancelled. The engine
// stays free of widgets; the host sets an implementation that shows real dialogs (see
// inpaengine/widgets), tests set a scripted one. Called on the VM's thread, which waits for the
// answer; stopRequested is polled while a box is open and closes it as cancelled.
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace Inpa {

class InputBoxes
{
public:
    using StopCheck = std::function<bool()>;

    virtual ~InputBoxes() = default;

    virtual std::optional<QString> text(const QString &title, const QString &label, const QString &start,
                                        const StopCheck &stopRequested) = 0;
    // Start, minimum and maximum: the start lies within the range.
    virtual std::optional<double> number(const QString &title, const QString &label, double start, double min,
                                         double max, int decimals, const StopCheck &stopRequested) = 0;
    virtual std::optional<int> integer(const QString &title, const QString &label, int start, int min,
                                       int max, const StopCheck &stopRequested) = 0;
    // One of the items, not editable; current is preselected.
    virtual std::optional<QString> choice(const QString &title, const QString &label,
                                          const QStringList &items, int current,
                                          const StopCheck &stopRequested) = 0;
    // Two empty fields below a text.
    virtual std::optional<QPair<QString, QString>> twoTexts(const QString &title, const QString &text,
                                                            const QString &label1, const QString &label2,
                                                            const StopCheck &stopRequested) = 0;
    // A Yes/No question with No as the default; true only for Yes. Without an answer of its own
    // an implementation says No.
    virtual bool confirm(const QString &title, const QString &text, const StopCheck &stopRequested)
    {
        Q_UNUSED(title);
        Q_UNUSED(text);
        Q_UNUSED(stopRequested);
        return false;
    }
};

} // namespace Inpa
