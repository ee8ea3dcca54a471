#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

struct ServerSettings;

// The certificate and key of the trusted agent port: the pair Server.ini names, or else a
// self-signed pair kept beside Server.ini, created on first use with the openssl program.
class ServerCertificate
{
public:
    // File names of the self-signed pair, in the configuration directory.
    static const char kCertificateName[];
    static const char kKeyName[];

    // Loads the pair; `created` tells whether it was just made. On failure `error` says why.
    bool load(const ServerSettings &settings, const QString &configDir, bool *created,
              QString *error);

    // "AB:CD:...", the SHA-256 fingerprint in the form agents pin it.
    static QString fingerprint(const QSslCertificate &certificate);

    QSslCertificate certificate;
    // The certificate followed by any intermediates the file holds, as sent to agents.
    QList<QSslCertificate> chain;
    QSslKey key;
    QString certificatePath;

private:
    static bool createSelfSigned(const QString &certificatePath, const QString &keyPath,
                                 QString *error);
};
