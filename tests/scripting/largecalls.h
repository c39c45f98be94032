#pragma once
// Calls that fill the script engine's value stack with one value an element: big JSON texts,
// spread calls, array literals and the answers of ECU tables with many rows. Each ends with a
// result or a script error; none may end the process. Shared by the script runner's and
// korvu-js's tests (header-only).
#include "ecu/prgwriter.h"
#include "scripting/ecufiles.h"

#include <QTest>

namespace LargeCalls {

constexpr int BigTableRows = 600000;

// BIG.prg: table ROWS of 600,000 one-cell rows (1.2 MB, no more than a damaged or made-up file
// in the ECU folder), table NORMAL of two rows.
inline bool writeEcu(const QString &path)
{
    QList<PrgWriter::Row> rows{{"VALUE"}};
    rows.reserve(BigTableRows + 1);
    for (int i = 0; i < BigTableRows; ++i)
        rows.append({QByteArray::number(i % 10)});
    PrgWriter prg;
    prg.addTable("ROWS", rows);
    prg.addTable("NORMAL", {{"NR", "TEXT"}, {"1", "one"}, {"2", "two"}});
    prg.addJob("IDENT");
    return prg.write(path);
}

// Columns: script, result (every case ends with one; a refused call answers an error envelope).
inline void addRows()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("result");
    const QString cap = QString::number(EcuFiles::MaxTableRows);
    QTest::newRow("JSON.parse of 600,000 elements") << "JSON.parse('[' + '0,'.repeat(599999) + '0]').length"
                                                    << "600000";
    QTest::newRow("JSON.parse of 2,000,000 elements")
        << "JSON.parse('[' + '0,'.repeat(1999999) + '0]').length"
        << "2000000";
    QTest::newRow("spread call of 600,000 arguments")
        << "var a = new Array(600000).fill(1); [(function () { return arguments.length; })(...a), "
           "Math.max(...a)].join()"
        << "600000,1";
    QTest::newRow("array literal of 600,000 elements") << "eval('[' + '0,'.repeat(600000) + ']').length"
                                                       << "600000";
    QTest::newRow("scripting.readTable of 600,000 rows")
        << "var r = scripting.readTable('BIG', 'ROWS'); [r.ok, r.error.code, r.error.message].join('|')"
        << "false|TOO_MANY_ROWS|Table 'ROWS' of ECU BIG has 600000 rows, more than the " + cap +
               " readTable returns; use searchTable with a keyword and maxRows";
    QTest::newRow("scripting.searchTable of 600,000 rows")
        << "var r = scripting.searchTable('BIG', 'ROWS', '', 1000000); [r.ok, r.error.code, "
           "r.error.message].join('|')"
        << "false|TOO_MANY_ROWS|More than " + cap +
               " rows of table 'ROWS' of ECU BIG match; use a narrower "
               "keyword or a maxRows of at most " +
               cap;
    // The most rows a call answers: 1.4 MB of JSON, handed over as built values.
    QTest::newRow("scripting.searchTable of the most rows")
        << "var r = scripting.searchTable('BIG', 'ROWS', '', " + cap +
               "); [r.ok, r.result.matchCount, r.result.rows.length, r.result.rows[" + cap +
               " - 1].VALUE, typeof r.result.matchCount, Object.keys(r.result).join(' '), "
               "JSON.stringify(r).length > 1 << 20].join('|')"
        << "true|" + cap + "|" + cap + "|9|number|ecu headers keyword matchCount rows tableName|true";
    QTest::newRow("jobRunner.readTable of 600,000 rows")
        << "var t = jobRunner.readTable('BIG', 'ROWS'); [t.length < 1000, JSON.parse(t).error].join('|')"
        << "true|Table has 600000 rows, more than the " + cap +
               " readTable returns; use scripting.searchTable with a keyword and maxRows";
    QTest::newRow("a normal table")
        << "JSON.stringify([scripting.readTable('BIG', 'NORMAL'), "
           "JSON.parse(jobRunner.readTable('BIG', 'NORMAL')).dataKeyed])"
        << R"J([{"ok":true,"result":{"ecu":"BIG","headers":["NR","TEXT"],"rowCount":2,)J"
           R"J("rows":[{"NR":"1","TEXT":"one"},{"NR":"2","TEXT":"two"}],"tableName":"NORMAL"}},)J"
           R"J([{"NR":"1","TEXT":"one"},{"NR":"2","TEXT":"two"}]])J";
}

} // namespace LargeCalls
