#include "testports.h"

#include <QHostAddress>
#include <QSet>
#include <QTcpServer>

namespace
{

constexpr int kAttempts = 100;

} // namespace

int freeTcpPort()
{
    // The kernel may hand out a port it has just taken back, so a test asking for several
    // ports (a server's five, say) could get one twice; each is given out once per process.
    static QSet<int> givenOut;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0))
            return 0;
        const int port = server.serverPort();
        if (!givenOut.contains(port)) {
            givenOut.insert(port);
            return port;
        }
    }
    return 0;
}
