#pragma once

#include <QLoggingCategory>

// Developer diagnostics of the database layer: failed statements and connections.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
