/*
 * Tests the trusted-link side of the server: ServerSettings keys for the trusted port, enrolment
 * secret and plain agents, the salted hashes MachineCredential stores and checks, and how
 * ServerCertificate::load finds or makes its certificate and key. Certificate tests work in
 * temporary directories: the first load into an empty one generates a pair, later loads reuse it,
 * and namedPair copies such a generated pair under other names, optionally spoiling one file,
 * before loading it through settings that name the files.
 */
#include "machinecredential.h"
#include "servercertificate.h"
#include "serversettings.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The server's side of the trusted link as pure rules and files: its Server.ini keys, the
// credential hashes it stores, and the certificate it serves.
class TestTrustedServer : public QObject
{
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void credentialHash();
    void selfSignedPair();
    void namedPair_data();
    void namedPair();
};

void TestTrustedServer::settings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("plainAgents");
    // Without any key the trusted port is 0, the secret empty and plain agents are accepted.
    QTest::addRow("off by default") << "" << 0 << "" << true;
    // The secret is trimmed, and "PlainAgents=0" refuses plain agents.
    QTest::addRow("every key") << "TrustedAgentPort=6723\nEnrolmentSecret= s3cret \n"
                                  "TlsCertificate=a.crt\nTlsKey=a.key\nPlainAgents=0"
                               << 6723 << "s3cret" << false;
    // Only the exact value 0 turns plain agents off; "no" leaves them on.
    QTest::addRow("only 0 refuses plain agents") << "PlainAgents=no" << 0 << "" << true;
    QTest::addRow("a port that is no number is off") << "TrustedAgentPort=tls" << 0 << "" << true;
}

void TestTrustedServer::settings()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(QString, secret);
    QFETCH(bool, plainAgents);
    ServerSettings settings;
    for (const QString &line : text.split(QLatin1Char('\n')))
        settings.applyLine(line);
    QCOMPARE(settings.TrustedAgentPort, port);
    // Trusted mode is on exactly when the trusted port is above 0.
    QCOMPARE(settings.trustedMode(), port > 0);
    QCOMPARE(settings.EnrolmentSecret, secret);
    QCOMPARE(settings.PlainAgents, plainAgents);
    // None of the trusted keys moves the ordinary agent port from its default.
    QCOMPARE(settings.ServerAgentPort, kDefaultServerAgentPort);
}

void TestTrustedServer::credentialHash()
{
    const QByteArray secret = MachineCredential::generate();
    // Each generated secret is 64 bytes, and two calls give different secrets.
    QCOMPARE(secret.size(), 64);
    QVERIFY(MachineCredential::generate() != secret);
    const QString stored = MachineCredential::hash(secret);
    // The stored text never contains the secret itself.
    QVERIFY(!stored.contains(QString::fromLatin1(secret)));
    QVERIFY(MachineCredential::matches(stored, secret));
    // Salted: the same secret never gives the same text twice.
    QVERIFY(MachineCredential::hash(secret) != stored);

    QByteArray other = secret;
    // Changes the first byte to 'a' or 'b', whichever differs from it, so the copy always differs.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    QVERIFY(!MachineCredential::matches(stored, other));
    QVERIFY(!MachineCredential::matches(stored, QByteArray()));
    QString tampered = stored;
    // Flips the last character between '0' and '1', so the stored text always changes by exactly
    // one character.
    tampered[tampered.size() - 1] =
        tampered.endsWith(QLatin1Char('0')) ? QLatin1Char('1') : QLatin1Char('0');
    QVERIFY(!MachineCredential::matches(tampered, secret));
    // Replacing the first six characters of a stored text makes it fail to match.
    QVERIFY(!MachineCredential::matches(QString(stored).replace(0, 6, QStringLiteral("md5xxx")),
                                        secret));
    // A text of that form with both fields empty matches nothing.
    QVERIFY(!MachineCredential::matches(QStringLiteral("sha256$$"), secret));
}

void TestTrustedServer::selfSignedPair()
{
    QTemporaryDir dir;
    ServerCertificate first;
    bool created = false;
    QString error;
    // Default settings name no files, so load generates a pair in the empty directory and reports
    // it as created.
    QVERIFY2(first.load(ServerSettings(), dir.path(), &created, &error), qPrintable(error));
    QVERIFY(created);
    const QString keyPath = dir.filePath(QLatin1String(ServerCertificate::kKeyName));
    // Masking with 0x0777 keeps the user, group and other bits; only user read and write may
    // remain.
    QCOMPARE(QFileInfo(keyPath).permissions() & 0x0777,
             QFileDevice::ReadUser | QFileDevice::WriteUser);
    QVERIFY(!first.key.isNull());

    // The fingerprint logged is the one openssl shows administrators.
    QProcess openssl;
    // Requires openssl on PATH; it prints one line whose text after the first '=' is the
    // fingerprint.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("x509"), QStringLiteral("-in"), first.certificatePath,
                   QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                   QStringLiteral("-sha256")});
    QVERIFY(openssl.waitForFinished(30000));
    const QString shown = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    QCOMPARE(shown.section(QLatin1Char('='), 1), ServerCertificate::fingerprint(first.certificate));

    // Kept, not made again, at the next start.
    ServerCertificate second;
    // The same directory already holds the pair, so this load reads it and creates nothing.
    QVERIFY(second.load(ServerSettings(), dir.path(), &created, &error));
    QVERIFY(!created);
    QCOMPARE(second.certificate, first.certificate);
}

void TestTrustedServer::namedPair_data()
{
    QTest::addColumn<bool>("certificateNamed");
    QTest::addColumn<bool>("keyNamed");
    QTest::addColumn<QByteArray>("certificateText"); // empty: a valid certificate
    QTest::addColumn<QByteArray>("keyText");         // empty: its valid key
    QTest::addColumn<QString>("error");
    QTest::addRow("both named") << true << true << QByteArray() << QByteArray() << QString();
    QTest::addRow("only the certificate named")
        << true << false << QByteArray() << QByteArray() << "go together";
    QTest::addRow("not a certificate")
        << true << true << QByteArray("garbage") << QByteArray() << "holds no PEM certificate";
    QTest::addRow("not a key") << true << true << QByteArray() << QByteArray("garbage")
                               << "holds no unencrypted PEM key";
}

void TestTrustedServer::namedPair()
{
    QFETCH(bool, certificateNamed);
    QFETCH(bool, keyNamed);
    QFETCH(QByteArray, certificateText);
    QFETCH(QByteArray, keyText);
    QFETCH(QString, error);
    // A valid pair made the way the server makes its own, then moved under other names.
    QTemporaryDir made;
    ServerCertificate pair;
    bool created = false;
    QString failure;
    // The generated pair is the valid source for every row; rows may overwrite one copy with
    // garbage.
    QVERIFY(pair.load(ServerSettings(), made.path(), &created, &failure));
    QTemporaryDir dir;
    // Copies a generated file under a new name in dir, then overwrites it when the row supplies
    // replacement text.
    const auto place = [&](const char *from, const QString &to, const QByteArray &replacement) {
        QVERIFY(QFile::copy(made.filePath(QLatin1String(from)), dir.filePath(to)));
        if (!replacement.isEmpty()) {
            QFile file(dir.filePath(to));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(replacement);
        }
    };
    place(ServerCertificate::kCertificateName, QStringLiteral("site.crt"), certificateText);
    place(ServerCertificate::kKeyName, QStringLiteral("site.key"), keyText);
    ServerSettings settings;
    if (certificateNamed)
        settings.TlsCertificate = QStringLiteral("site.crt");
    if (keyNamed)
        settings.TlsKey = dir.filePath(QStringLiteral("site.key"));

    ServerCertificate loaded;
    const bool ok = loaded.load(settings, dir.path(), &created, &failure);
    QVERIFY(!created);
    // A load driven by named files never generates the default-named certificate, whether it
    // succeeds or fails.
    QVERIFY(!QFileInfo::exists(dir.filePath(QLatin1String(ServerCertificate::kCertificateName))));
    if (error.isEmpty()) {
        QVERIFY2(ok, qPrintable(failure));
        QCOMPARE(loaded.certificate, pair.certificate);
    } else {
        QVERIFY(!ok);
        // The row's text only needs to appear somewhere in the error message.
        QVERIFY2(failure.contains(error), qPrintable(failure));
    }
}

QTEST_GUILESS_MAIN(TestTrustedServer)
#include "tst_trustedserver.moc"
