#pragma once
// Compiled Qt translation catalogues (.qm) for tests, made with Qt's lrelease.
#include <QList>
#include <QString>

namespace QmCatalogue {

struct Entry
{
    QString context;
    QString source;
    QString translation;
};

// Writes the catalogue to qmPath (creating folders); false with a warning on failure.
bool write(const QString &qmPath, const QList<Entry> &entries);

} // namespace QmCatalogue
