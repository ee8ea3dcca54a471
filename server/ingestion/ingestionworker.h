#pragma once

#include "databaseconnection.h"
#include "serversettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// Stores inventory and alarm documents on a thread of its own, over a database connection of
// its own, so that reading a large document never holds up the answers to agents. Created
// in the server thread, then moved to its own; each document comes as a queued call with a
// ticket, and stored() hands the ticket back when it is done (stored or refused).
//
// With PostgreSQL the server runs several, each machine's documents always on the same one so
// that they are stored in the order they came: one worker reads a document while the
// database stores another's rows.
class IngestionWorker : public QObject
{
    Q_OBJECT
public:
    enum Kind { Inventory, Alarms };

    IngestionWorker(const ServerSettings &settings, const QString &baseDir);

    // How many workers the server runs for a database driver: one per core with PostgreSQL
    // (at most 4), one with SQLite, whose writers take turns anyway.
    static int workerCount(const QString &driver);

public slots:
    void store(quint64 ticket, int kind, int machineId, const QByteArray &document);

signals:
    void stored(quint64 ticket);
    void writeLog(QString line);

private:
    // The connection, opened on first use and again after the database went away.
    bool connectionUsable();

    ServerSettings settings;
    QString baseDir;
    DatabaseConnection connection;
    bool opened = false;
};
