/*
 * Tests AgentLink's rules. A data-driven check covers which pin and CA file settings
 * configurationProblem rejects, and a table covers which credential credentialMessage builds from
 * the identity, a kept credential and the message's purpose. A last test checks that storing
 * overwrites the credential file, leaves it readable and writable by the owner only, and fails
 * with an error when the folder is missing. Each row makes its own AgentLink and temporary folder,
 * so no state carries between rows.
 */
#include "agentlink.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// The agent's side of the trusted link as pure rules and files: which configurations can be
// used, what the first message holds, and how the credential is kept.
class TestAgentLink : public QObject
{
    Q_OBJECT
private slots:
    void configurationProblem_data();
    void configurationProblem();
    void credentialMessage_data();
    void credentialMessage();
    void credentialKeptPrivate();
};

void TestAgentLink::configurationProblem_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("problem");
    // The prefix plus 62 zeros gives 64 hex digits once the colon is dropped, the length of a
    // SHA-256 fingerprint; lowercase letters and a colon must still be accepted.
    const QString pin = QStringLiteral("ab:") + QString(62, QLatin1Char('0'));
    QTest::addRow("a pin in any case, with colons") << pin << QString() << QString();
    QTest::addRow("neither pin nor CA") << QString() << QString() << "names neither";
    // Four hex digits fall far short of the 64 a pin needs.
    QTest::addRow("a pin too short") << "AB:CD" << QString() << "is no SHA-256 fingerprint";
    QTest::addRow("a CA file that is missing") << QString() << "/nonexistent/ca.pem"
                                               << "holds no PEM certificate";
}

void TestAgentLink::configurationProblem()
{
    QFETCH(QString, fingerprint);
    QFETCH(QString, caFile);
    QFETCH(QString, problem);
    AgentLink link;
    // trusted is set so the link is judged as trusted; each row sets at most one of the pin and
    // the CA file.
    link.trusted = true;
    link.fingerprint = fingerprint;
    link.caFile = caFile;
    const QString got = link.configurationProblem();
    // An empty expected problem means the settings must be accepted; otherwise, the message only
    // has to contain the quoted words.
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
    // This runs in every row: normalising drops the colons and upper-cases, so ab:0c:D1 gives
    // AB0CD1.
    QCOMPARE(AgentLink::normalisedFingerprint(QStringLiteral("ab:0c:D1")),
             QStringLiteral("AB0CD1"));
}

void TestAgentLink::credentialMessage_data()
{
    // Each row maps an identity (uuid 0 means none), whether a credential file is kept and whether
    // the message is the hello, to the credential kind sent.
    QTest::addColumn<quint32>("uuid");
    QTest::addColumn<bool>("credentialKept");
    QTest::addColumn<bool>("forHello");
    QTest::addColumn<int>("kind"); // -1: nothing can be sent
    QTest::addRow("enrolled machine") << 7u << true << true << int(CredentialKind::Machine);
    QTest::addRow("alarm report of an enrolled machine")
        << 7u << true << false << int(CredentialKind::Machine);
    QTest::addRow("new agent enrols") << 0u << false << true << int(CredentialKind::Enrolment);
    QTest::addRow("credential lost: enrols under its identity")
        << 7u << false << true << int(CredentialKind::Enrolment);
    // Even with a kept credential, uuid 0 falls back to enrolment.
    QTest::addRow("a credential without identity is not presented")
        << 0u << true << true << int(CredentialKind::Enrolment);
    QTest::addRow("no alarm report before enrolment") << 0u << false << false << -1;
}

void TestAgentLink::credentialMessage()
{
    QFETCH(quint32, uuid);
    QFETCH(bool, credentialKept);
    QFETCH(bool, forHello);
    QFETCH(int, kind);
    QTemporaryDir dir;
    AgentLink link;
    link.trusted = true;
    link.enrolmentSecret = QStringLiteral("fleet");
    link.credentialPath = dir.filePath(QStringLiteral("Agent.secret"));
    // The credential is 64 bytes of 'c', so the machine payload compares easily as Latin-1 text.
    const QByteArray credential(64, 'c');
    QString error;
    if (credentialKept)
        QVERIFY(link.storeCredential(credential, &error));
    Command message;
    QString why;
    // sent must be true exactly for rows whose kind is 0 or more, and every refusal must come with
    // a reason.
    const bool sent = link.credentialMessage(uuid, forHello, &message, &why);
    QCOMPARE(sent, kind >= 0);
    if (!sent) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(int(message.type), int(CommandType::Credential));
    QCOMPARE(int(message.flag), kind);
    QCOMPARE(message.agentId, qint32(uuid));
    // A machine credential is sent as the stored bytes; an enrolment sends the enrolment secret
    // set above.
    QCOMPARE(message.payload, kind == CredentialKind::Machine ? QString::fromLatin1(credential)
                                                              : QStringLiteral("fleet"));
    // payloadLength must equal the payload's length in characters.
    QCOMPARE(message.payloadLength, message.payload.size());
}

void TestAgentLink::credentialKeptPrivate()
{
    QTemporaryDir dir;
    AgentLink link;
    link.credentialPath = dir.filePath(QStringLiteral("Agent.secret"));
    QString error;
    // The second store must replace the first, not add to it.
    QVERIFY(link.storeCredential("first", &error));
    QVERIFY(link.storeCredential("second", &error));
    QCOMPARE(link.storedCredential(), QByteArray("second"));
    // Only the owner may read and write the kept credential.
    QCOMPARE(QFileInfo(link.credentialPath).permissions() & 0x0777,
             QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A directory that cannot be written keeps nothing and says so.
    link.credentialPath = dir.filePath(QStringLiteral("missing/Agent.secret"));
    // The subfolder does not exist, so the store must fail and fill in error.
    QVERIFY(!link.storeCredential("third", &error));
    QVERIFY(!error.isEmpty());
}

// The tests run without a GUI application object.
QTEST_GUILESS_MAIN(TestAgentLink)
#include "tst_agentlink.moc"
