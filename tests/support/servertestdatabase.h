#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class PgCluster;

// The database a server test runs against: the throwaway PostgreSQL cluster, or, for a test
// registered with KELVARIX_TEST_DATABASE=sqlite, an SQLite file made from the schema files, as
// the embedded default has it. The same test code then covers both.
//
//     void initTestCase() { KELVARIX_REQUIRE_DATABASE(database); }
//     ... database.serverIniLines() ... database.exec("INSERT ...") ...
class ServerTestDatabase
{
public:
    explicit ServerTestDatabase(PgCluster &pg);
    ~ServerTestDatabase();
    ServerTestDatabase(const ServerTestDatabase &) = delete;
    ServerTestDatabase &operator=(const ServerTestDatabase &) = delete;

    static bool sqliteChosen();
    // Makes an SQLite database file from the schema files, as the embedded default is made.
    static bool createSqliteFile(const QString &file, QString *error);
    // Starts the cluster, or makes the SQLite file.
    bool start();
    QString errorText() const;
    // Server.ini's [Database] lines.
    QStringList serverIniLines() const;
    // One statement outside the server (as the superuser on PostgreSQL).
    bool exec(const QString &sql);
    // Empties the tables and starts their ids from 1 again.
    bool clear(const QStringList &tables);
    // "LOCALTIMESTAMP(0)" or SQLite's spelling of the current local time, for test rows.
    static QString now();

private:
    PgCluster &pg;
    QTemporaryDir sqliteDir;
    QString sqliteFile;
    QString error;
};

#define KELVARIX_REQUIRE_DATABASE(database)                                                        \
    do {                                                                                           \
        if (!(database).start()) {                                                                 \
            const QByteArray why = (database).errorText().toLocal8Bit();                           \
            if (ServerTestDatabase::sqliteChosen() || PgCluster::required())                       \
                QFAIL(why.constData());                                                            \
            QSKIP(why.constData());                                                                \
        }                                                                                          \
    } while (false)
