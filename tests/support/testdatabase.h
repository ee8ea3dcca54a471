#pragma once

#include <QString>
#include <QStringList>

class PgCluster;

// The database a server test runs against: the throwaway PostgreSQL cluster, or, for a test
// registered with KELVARIX_TEST_DATABASE=sqlite, a fresh SQLite file made from the schema
// files, as the embedded default has it. The same test code then covers both.
//
//     void initTestCase() { KELVARIX_REQUIRE_DATABASE(db); ... db.serverIniLines(dir) ... }
class TestDatabase
{
public:
    explicit TestDatabase(PgCluster &pg);

    static bool sqliteChosen();
    // Starts the cluster; for SQLite there is nothing to start.
    bool start();
    QString errorText() const;
    // Server.ini's [Database] lines; for SQLite, the file is made in `dir` first (empty lines
    // and errorText() when that fails).
    QStringList serverIniLines(const QString &dir);
    // "LOCALTIMESTAMP(0)" or SQLite's spelling of the current local time, for test rows.
    static QString now();

private:
    PgCluster &pg;
    QString error;
};

#define KELVARIX_REQUIRE_DATABASE(database)                                                        \
    do {                                                                                           \
        if (!(database).start()) {                                                                 \
            const QByteArray why = (database).errorText().toLocal8Bit();                           \
            if (TestDatabase::sqliteChosen() || PgCluster::required())                             \
                QFAIL(why.constData());                                                            \
            QSKIP(why.constData());                                                                \
        }                                                                                          \
    } while (false)
