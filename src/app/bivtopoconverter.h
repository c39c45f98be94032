#pragma once
#include <QObject>
#include <QString>

// Turns one TAB-separated translation table (.txt) into a gettext catalogue (.po).
class BivToPoConverter : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void convert(const QString &sourcePath, const QString &targetPath);
};
