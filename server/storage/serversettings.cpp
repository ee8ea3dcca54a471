/*
 * Reads Server.ini into a ServerSettings. applyAll() reads the device one line at a time, decodes
 * each line as UTF-8 or, failing that, as Latin-1, strips its line ending and passes it to
 * applyLine(). applyLine() picks the key by prefix, takes the value through lineValue() and
 * converts it for its setting: ports that are not numbers become 0, and bad thread or connection
 * counts fall back to their defaults. exchangeThreadCount() works out an unset thread count from
 * the database type.
 */
#include "serversettings.h"

#include <QIODevice>
#include <QTextCodec>

namespace
{

// Editors on Linux write UTF-8; a file in the 8-bit code page still reads byte for byte.
QString decodeLine(const QByteArray &bytes)
{
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // One invalid byte sequence anywhere sends the whole line to Latin-1, where each byte becomes
    // one character.
    if (state.invalidChars > 0)
        return QString::fromLatin1(bytes.constData(), bytes.size());
    return text;
}

// An empty or non-numeric value such as "67a" gives 0.
int portValue(const QString &value)
{
    bool ok = false;
    const int port = value.toInt(&ok, 10);
    return ok ? port : 0;
}

} // namespace

QString ServerSettings::lineValue(const QString &line, bool *valueFound)
{
    const int first = line.indexOf(QLatin1Char('='));
    if (valueFound)
        *valueFound = first >= 0;
    if (first < 0)
        return QString();
    // Example: in "dbName = inv = x" the "=" signs are at 7 and 13, so mid(8, 5) gives " inv ",
    // which is trimmed to "inv". With no second "=", the length of -1 takes the rest of the line.
    const int second = line.indexOf(QLatin1Char('='), first + 1);
    const int length = second < 0 ? -1 : second - first - 1;
    return line.mid(first + 1, length).trimmed();
}

bool ServerSettings::applyLine(const QString &line)
{
    // Tested in this order; the first key the line starts with takes it.
    enum Key {
        DbServer,
        DbUsername,
        DbPassword,
        DbName,
        DbType,
        ServerManager,
        ServerAgent,
        Manager,
        Agent,
        WebSocket,
        DbPort,
        MaxConnections,
        TrustedAgent,
        Certificate,
        CertificateKey,
        Enrolment,
        Plain,
        Threads,
        KeyCount
    };
    static const char *const keys[KeyCount] = {
        "dbServer",         "dbUsername",        "dbPassword",      "dbName",
        "dbType",           "ServerManagerPort", "ServerAgentPort", "ManagerPort",
        "AgentPort",        "WebSocketPort",     "dbPort",          "MaxConnectionsPerAddress",
        "TrustedAgentPort", "TlsCertificate",    "TlsKey",          "EnrolmentSecret",
        "PlainAgents",      "ExchangeThreads"};

    // Matching is by prefix only, so "dbNameOld=x" also sets dbName. A line with leading spaces or
    // a comment marker matches nothing and returns false.
    int key = 0;
    while (key < KeyCount && !line.startsWith(QLatin1String(keys[key])))
        ++key;
    if (key == KeyCount)
        return false;

    bool found = false;
    const QString value = lineValue(line, &found);
    // A key line without "=" carries no value, so the setting keeps what it had.
    if (!found)
        return true;

    switch (key) {
    case DbServer:
        dbServer = value;
        break;
    case DbUsername:
        dbUsername = value;
        break;
    case DbPassword:
        dbPassword = value;
        break;
    case DbName:
        dbName = value;
        break;
    case DbType:
        dbType = value;
        break;
    case ServerManager:
        ServerManagerPort = portValue(value);
        break;
    case ServerAgent:
        ServerAgentPort = portValue(value);
        break;
    case Manager:
        ManagerPort = portValue(value);
        break;
    case Agent:
        AgentPort = portValue(value);
        break;
    case WebSocket:
        WebSocketPort = portValue(value);
        break;
    case DbPort:
        dbPort = portValue(value);
        break;
    case MaxConnections: {
        bool ok = false;
        // toInt() with no base reads decimal. "0", "-3" and "abc" all give the default of 256.
        const int limit = value.toInt(&ok);
        // A value that is not a positive number keeps the default rather than lock all out.
        maxConnectionsPerAddress = ok && limit > 0 ? limit : kDefaultMaxConnectionsPerAddress;
        break;
    }
    case TrustedAgent:
        TrustedAgentPort = portValue(value);
        break;
    case Certificate:
        TlsCertificate = value;
        break;
    case CertificateKey:
        TlsKey = value;
        break;
    case Enrolment:
        EnrolmentSecret = value;
        break;
    case Plain:
        // Only an explicit 0 closes the plain port to agents.
        PlainAgents = value != QLatin1String("0");
        break;
    case Threads: {
        bool ok = false;
        const int count = value.toInt(&ok);
        // Example: "100" gives 64 and "8" gives 8, while "-2" or "many" give -1, which
        // exchangeThreadCount() treats as unset.
        ExchangeThreads = ok && count >= 0 ? qMin(count, kMaxExchangeThreads) : -1;
        break;
    }
    }
    return true;
}

int ServerSettings::exchangeThreadCount() const
{
    if (ExchangeThreads >= 0)
        return ExchangeThreads;
    // An explicit 0 is returned above, so agents are answered on the server thread even with
    // PostgreSQL.
    return dbType == QLatin1String("QPSQL") ? kDefaultExchangeThreads : 0;
}

void ServerSettings::applyAll(QIODevice &device)
{
    while (!device.atEnd()) {
        QString line = decodeLine(device.readLine());
        // readLine() keeps the line ending, so a "\r\n" ending loses both characters before the
        // line is parsed.
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The result is ignored, so unknown and blank lines are skipped.
        applyLine(line);
    }
}
