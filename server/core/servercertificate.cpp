/*
 * Finds or makes the certificate and key of the trusted port and loads them into the object's
 * public fields. load chooses the paths: with both settings empty, the fixed names in configDir,
 * generated by createSelfSigned when either file is missing; with both set, those names resolved
 * against configDir; with only one set, an error. It then parses the certificate file as a PEM
 * chain and the key as EC or RSA.
 */
#include "servercertificate.h"

#include "serversettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QProcess>

const char ServerCertificate::kCertificateName[] = "ServerTls.crt";
const char ServerCertificate::kKeyName[] = "ServerTls.key";

namespace
{

// When openssl has not exited within this time, createSelfSigned reports failure and removes both
// files.
constexpr int kOpensslTimeoutMs = 60000;

// Returns an empty array, with the reason in error, when the file cannot be opened.
QByteArray readAll(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return QByteArray();
    }
    return file.readAll();
}

} // namespace

QString ServerCertificate::fingerprint(const QSslCertificate &certificate)
{
    // Example: a 32-byte digest gives 64 hex digits, joined as 32 pairs with 31 colons, 95
    // characters in all.
    const QByteArray hex = certificate.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QString text;
    for (int i = 0; i < hex.size(); i += 2) {
        if (i > 0)
            text += QLatin1Char(':');
        text += QLatin1String(hex.mid(i, 2));
    }
    return text;
}

bool ServerCertificate::createSelfSigned(const QString &certificatePath, const QString &keyPath,
                                         QString *error)
{
    // The key file exists, owner-only, before openssl writes into it: it is never readable
    // by others, not even for a moment.
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        !keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot create %1: %2").arg(keyPath, keyFile.errorString());
        return false;
    }
    keyFile.close();

    const QString host = QHostInfo::localHostName();
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // An EC key on prime256v1 with no passphrase (-nodes), valid for 3650 days, so load can read
    // the key without a password.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + host, QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:%1,DNS:localhost,IP:127.0.0.1").arg(host),
                   QStringLiteral("-keyout"), keyPath, QStringLiteral("-out"), certificatePath});
    const bool finished = openssl.waitForFinished(kOpensslTimeoutMs);
    // A timeout, a crash or a non-zero exit all count as failure; the message is openssl's own
    // merged output unless the program never started.
    if (!finished || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl could not create a self-signed certificate: %1")
                     .arg(openssl.error() == QProcess::FailedToStart
                              ? openssl.errorString()
                              : QString::fromLocal8Bit(openssl.readAll()).trimmed());
        // Both files go, so that a later load finds no partial pair and generates a new one.
        QFile::remove(keyPath);
        QFile::remove(certificatePath);
        return false;
    }
    return true;
}

bool ServerCertificate::load(const ServerSettings &settings, const QString &configDir,
                             bool *created, QString *error)
{
    *created = false;
    QString keyPath;
    if (settings.TlsCertificate.isEmpty() && settings.TlsKey.isEmpty()) {
        certificatePath = QDir(configDir).filePath(QLatin1String(kCertificateName));
        keyPath = QDir(configDir).filePath(QLatin1String(kKeyName));
        if (!QFileInfo::exists(certificatePath) || !QFileInfo::exists(keyPath)) {
            if (!createSelfSigned(certificatePath, keyPath, error))
                return false;
            *created = true;
        }
    } else if (settings.TlsCertificate.isEmpty() || settings.TlsKey.isEmpty()) {
        *error = QStringLiteral("TlsCertificate and TlsKey go together; Server.ini names one");
        return false;
    } else {
        // Relative names resolve against configDir, not the working directory; absolute names are
        // kept as they are.
        certificatePath = QDir(configDir).absoluteFilePath(settings.TlsCertificate);
        keyPath = QDir(configDir).absoluteFilePath(settings.TlsKey);
    }

    const QByteArray certificatePem = readAll(certificatePath, error);
    if (certificatePem.isEmpty())
        return false;
    // A file holding several PEM certificates yields them all, in file order; the first is taken
    // as the server's own.
    chain = QSslCertificate::fromData(certificatePem, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("%1 holds no PEM certificate").arg(certificatePath);
        return false;
    }
    certificate = chain.first();
    const QByteArray keyPem = readAll(keyPath, error);
    if (keyPem.isEmpty())
        return false;
    // QSslKey needs the algorithm up front, so EC is tried first, as createSelfSigned makes, then
    // RSA; a null key means neither parsed.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(keyPem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("%1 holds no unencrypted PEM key (EC or RSA)").arg(keyPath);
        return false;
    }
    return true;
}
