#pragma once
// The input boxes as Qt dialogs. Widgets live on the GUI thread only: called on another thread
// (the engine's), a box is built and shown there, application-modal, while the calling thread
// waits on a condition without running an event loop, so none of the engine's queued work runs
// before the box is closed. A stop request closes the box as cancelled. Called on the GUI thread,
// the box is shown directly with exec(). Titles, labels and items are clipped as the screen clips
// titles and function-key labels; a question's text to one screen.
#include "inpaengine/inputboxes.h"

namespace Inpa {

class DialogInputBoxes : public InputBoxes
{
public:
    std::optional<QString> text(const QString &title, const QString &label, const QString &start,
                                const StopCheck &stopRequested) override;
    std::optional<double> number(const QString &title, const QString &label, double start, double min,
                                 double max, int decimals, const StopCheck &stopRequested) override;
    std::optional<int> integer(const QString &title, const QString &label, int start, int min, int max,
                               const StopCheck &stopRequested) override;
    std::optional<QString> choice(const QString &title, const QString &label, const QStringList &items,
                                  int current, const StopCheck &stopRequested) override;
    std::optional<QPair<QString, QString>> twoTexts(const QString &title, const QString &text,
                                                    const QString &label1, const QString &label2,
                                                    const StopCheck &stopRequested) override;
    bool confirm(const QString &title, const QString &text, const StopCheck &stopRequested) override;

    struct Box
    {
        enum Kind
        {
            Text,
            Number,
            Integer,
            Choice,
            TwoTexts,
            YesNo
        };
        Kind kind = Text;
        QString title;
        QString label;
        QString startText;
        double start = 0.0;
        double min = 0.0;
        double max = 0.0;
        int decimals = 2;
        QStringList items;
        int current = 0;
        QString label1;
        QString label2;
    };
    struct Answer
    {
        bool confirmed = false;
        QString text;
        QString text2;
        double number = 0.0;
    };

private:
    Answer ask(const Box &box, const StopCheck &stopRequested);
};

} // namespace Inpa
