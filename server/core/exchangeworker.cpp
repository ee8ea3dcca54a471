#include "exchangeworker.h"

#include "connectionlistener.h"
#include "sqltext.h"

#include <QSqlError>
#include <QSqlQuery>

ExchangeWorker::ExchangeWorker(const ServerSettings &settings, const QString &baseDir, int index)
    : settings(settings), baseDir(baseDir), index(index)
{
}

bool ExchangeWorker::connectionUsable()
{
    if (opened && !checkNeeded)
        return true;
    checkNeeded = false;
    if (opened) {
        QSqlQuery probe(connection.database());
        if (probe.exec(QStringLiteral("SELECT 1")))
            return true;
    }
    // One name per worker: a process may run more than one server (tests do).
    const QString name = QStringLiteral("exchange-%1").arg(quintptr(this), 0, 16);
    opened = connection.openNamed(settings, baseDir, name);
    SqlText::setThreadConnection(name);
    SqlText::setFailureWatcher([this](const QSqlDatabase &, const QSqlError &error) {
        checkNeeded = true;
        emit statementFailed(error.text());
    });
    if (!opened)
        emit statementFailed(connection.lastErrorText());
    return opened;
}

void ExchangeWorker::take(ConnectionListener *listener, qintptr descriptor, const QString &peer)
{
    // Without a database the exchange still runs: its statements fail and are logged, as on
    // the server thread.
    connectionUsable();
    listener->adopt(descriptor, peer, this);
}
