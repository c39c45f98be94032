#pragma once
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// EDIABAS jobs that change an ECU (clear its fault memory, code, flash or reset it), which remote
// clients and assistants may not start unless the user allows it. A pattern matches the whole job
// name, any letter case; "*" stands for any text and "?" for one character.
//
// Built in, always: FS_LOESCHEN*, IS_LOESCHEN*, HS_LOESCHEN*, *CODIER*, *PROGRAMMIER*, *FLASH*,
// *SCHREIBEN*, STEUERGERAETE_RESET*, *_RESET, ENERGIESPARMODE*. The file config/destructive_jobs.txt
// adds patterns, one a line; blank lines and lines starting with '#' are skipped.
class DestructiveJobList
{
public:
    DestructiveJobList();

    static QStringList builtInPatterns();
    // The built-in patterns plus those of config/destructive_jobs.txt beside the settings file.
    static DestructiveJobList fromConfig();
    // The built-in patterns plus those of the file; a missing or unreadable file adds none.
    static DestructiveJobList fromFile(const QString &path);

    void addPattern(const QString &pattern);
    bool matches(const QString &jobName) const;
    // The first pattern that matches, empty when none does.
    QString matchingPattern(const QString &jobName) const;
    QStringList patterns() const { return m_patterns; }

private:
    QStringList m_patterns;
    QList<QRegularExpression> m_expressions;
};
