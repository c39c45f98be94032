#pragma once

#include <qwt_text.h>
#include <qwt_text_engine.h>

#include <QHash>
#include <QString>

#include <memory>

class QTextDocument;

// Rich text drawn as Qwt's rich text engine draws it, with the laid-out documents kept: a text that
// differs from a kept one only in the digits of its visible text has those digits replaced in place
// (no parsing, one line laid out again). Sizes and margins come from Qwt's engine, and so does
// drawing outside the GUI thread.
class LabelTextEngine : public QwtTextEngine
{
public:
    // The format to give QwtText for texts drawn by this engine (registered on first use).
    static QwtText::TextFormat format();

    LabelTextEngine();
    ~LabelTextEngine() override;

    double heightForWidth(const QFont &font, int flags, const QString &text, double width) const override;
    QSizeF textSize(const QFont &font, int flags, const QString &text) const override;
    bool mightRender(const QString &text) const override;
    void textMargins(const QFont &font, const QString &text, double &left, double &right, double &top,
                     double &bottom) const override;
    void draw(QPainter *painter, const QRectF &rect, int flags, const QString &text) const override;

    // Documents laid out from html so far (replacing digits does not count).
    quint64 documentsBuilt() const { return m_built; }

private:
    struct Entry;
    Entry *entryFor(const QString &text, int flags, const QFont &font) const;

    QwtRichTextEngine m_rich;
    mutable QHash<QString, std::shared_ptr<Entry>> m_entries;
    mutable quint64 m_built = 0;
};
