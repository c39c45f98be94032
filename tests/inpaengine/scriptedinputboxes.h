/*
 * Implements the InputBoxes interface for tests. Each dialog method flattens its parameters into a
 * request list and passes it to next, which records the request, takes the next scripted answer
 * and leaves it to the caller to convert. Tests fill answers before running and read requests
 * afterwards. The StopCheck arguments are never consulted.
 */
#pragma once
// Input boxes answered from a list: each box takes the next answer ("<cancel>" cancels it, two
// fields are given as "first|second") and notes what it was asked, one line per box.
#include "inpaengine/inputboxes.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

class ScriptedInputBoxes : public Inpa::InputBoxes
{
public:
    // Answers are consumed front to back, one per box, whatever kind of box asks.
    QStringList answers;
    // Each entry is the request's fields joined with |, the box kind first, e.g.
    // "integer|T|L|1|0|9".
    QStringList requests;

    std::optional<QString> text(const QString &title, const QString &label, const QString &start,
                                const StopCheck &) override
    {
        return next(QStringList{"text", title, label, start});
    }
    std::optional<double> number(const QString &title, const QString &label, double start, double min,
                                 double max, int decimals, const StopCheck &) override
    {
        const auto a = next(QStringList{"number", title, label, QString::number(start), QString::number(min),
                                        QString::number(max), QString::number(decimals)});
        return a ? std::optional<double>(a->toDouble()) : std::nullopt;
    }
    std::optional<int> integer(const QString &title, const QString &label, int start, int min, int max,
                               const StopCheck &) override
    {
        const auto a = next(QStringList{"integer", title, label, QString::number(start), QString::number(min),
                                        QString::number(max)});
        // As with number, an unparseable answer becomes 0.
        return a ? std::optional<int>(a->toInt()) : std::nullopt;
    }
    std::optional<QString> choice(const QString &title, const QString &label, const QStringList &items,
                                  int current, const StopCheck &) override
    {
        // The items are joined with commas inside the |-joined request.
        return next(QStringList{"choice", title, label, items.join(','), QString::number(current)});
    }
    std::optional<QPair<QString, QString>> twoTexts(const QString &title, const QString &text,
                                                    const QString &label1, const QString &label2,
                                                    const StopCheck &) override
    {
        const auto a = next(QStringList{"two", title, text, label1, label2});
        if (!a)
            return std::nullopt;
        // Splits at the first |: "a|b|c" gives "a" and "b|c", and an answer without | gives an
        // empty second text.
        return QPair<QString, QString>(a->section('|', 0, 0), a->section('|', 1));
    }

private:
    std::optional<QString> next(const QStringList &request)
    {
        requests.append(request.join('|'));
        // Running out of answers cancels the box rather than failing the test.
        const QString answer = answers.isEmpty() ? QStringLiteral("<cancel>") : answers.takeFirst();
        if (answer == QLatin1String("<cancel>"))
            return std::nullopt;
        return answer;
    }
};
