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
class IngestionWorker : public QObject
{
    Q_OBJECT
public:
    enum Kind { Inventory, Alarms };

    IngestionWorker(const ServerSettings &settings, const QString &baseDir);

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
