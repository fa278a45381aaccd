/*
 * Starts the GUI program twice as separate processes under one instance name and checks that the
 * second start ends on its own with exit code 0 while the first keeps running. StartGui builds
 * each process with the offscreen platform, the instance name in the environment and a sandboxed
 * config, and Answers polls the local socket server of that name. The second process is started
 * only after the first one's server answers, so the second start always finds a running instance.
 */
#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QProcess>
#include <QTest>

#include "support/TestSupport.h"

namespace {

// Returns a heap QProcess that the caller owns; the test wraps each one in a unique_ptr.
QProcess *StartGui(const QString &instance, const testsupport::SandboxDir &sandbox)
{
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("FARMPILOT_INSTANCE"), instance);
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(FARMPILOT_GUI_PATH),
                   {QStringLiteral("--config"), QString::fromStdString(sandbox.File("config.ini")),
                    QStringLiteral("--local-address"), QStringLiteral("127.77.8.1"),
                    QStringLiteral("--broadcast-target"), QStringLiteral("127.77.8.250:16672")});
    return process;
}

// Used as a readiness probe: it is true only once a local server under this name accepts a
// connection within 200 ms.
bool Answers(const QString &instance)
{
    QLocalSocket socket;
    socket.connectToServer(instance);
    return socket.waitForConnected(200);
}

TEST(SingleInstance, SecondStartHandsOverToTheRunningWindowAndEnds)
{
    testsupport::SandboxDir sandbox;
    sandbox.Write("config.ini", "[COMMON]\r\nVER=EN\r\n");
    // The test's own process id goes into the name, so concurrent runs of the suite do not reach
    // each other's GUI.
    const QString instance = QStringLiteral("farmpilot-ui-test-%1").arg(QCoreApplication::applicationPid());

    std::unique_ptr<QProcess> first(StartGui(instance, sandbox));
    ASSERT_TRUE(first->waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(Answers(instance), 10000);

    std::unique_ptr<QProcess> second(StartGui(instance, sandbox));
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);

    first->kill();
    first->waitForFinished(5000);
}

} // namespace
