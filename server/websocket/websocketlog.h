#pragma once

#include <QHostAddress>
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcWebSocket)

// How a peer is named in diagnostics and refusals: "address:port", IPv6 in brackets.
QString wsPeerText(const QHostAddress &address, quint16 port);
