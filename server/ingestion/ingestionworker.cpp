/*
 * Stores each queued document over the worker's own database connection and always answers with
 * stored(ticket), whether the document was stored or the connection could not be opened.
 * connectionUsable probes an open connection with SELECT 1 and, when the probe fails, reopens it
 * under a name built from the worker's address.
 */
#include "ingestionworker.h"

#include "ingestionlog.h"
#include "parseinventoryxml.h"

#include <QSqlQuery>
#include <QThread>

namespace
{
constexpr int kMaxWorkers = 4;
}

IngestionWorker::IngestionWorker(const ServerSettings &settings, const QString &baseDir)
    : settings(settings), baseDir(baseDir)
{
}

int IngestionWorker::workerCount(const QString &driver)
{
    if (driver != QLatin1String("QPSQL"))
        return 1;
    // Example: 8 cores give 4 workers and 2 cores give 2; a reported count of 0 or less still
    // gives 1.
    return qBound(1, QThread::idealThreadCount(), kMaxWorkers);
}

bool IngestionWorker::connectionUsable()
{
    if (opened) {
        QSqlQuery probe(connection.database());
        if (probe.exec(QStringLiteral("SELECT 1")))
            return true;
    }
    // One name per worker: a process may run more than one server (tests do).
    opened = connection.openNamed(settings, baseDir,
                                  QStringLiteral("ingestion-%1").arg(quintptr(this), 0, 16));
    return opened;
}

void IngestionWorker::store(quint64 ticket, int kind, int machineId, const QByteArray &document)
{
    // The parser's log lines go out as this worker's writeLog signal.
    const auto log = [this](const QString &line) { emit writeLog(line); };
    if (!connectionUsable()) {
        emit writeLog(tr("%1 of machine %2 not stored: no database connection (%3)")
                          .arg(kind == Inventory ? tr("Inventory document") : tr("Alarm document"))
                          .arg(machineId)
                          .arg(connection.lastErrorText()));
    } else if (kind == Inventory) {
        ParseInventoryXml::storeInventory(machineId, document, log, connection.database());
    } else {
        ParseInventoryXml::storeAlarms(machineId, document, log, connection.database());
    }
    emit stored(ticket);
}
