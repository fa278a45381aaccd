#include "ui/SingleInstance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>

namespace {
// A start that knocks waits this long for the running one to take the call.
constexpr int kKnockTimeoutMs = 2000;
} // namespace

CSingleInstance::CSingleInstance(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}

CSingleInstance::~CSingleInstance()
{
    m_server.close();
}

QString CSingleInstance::DefaultName()
{
    const QByteArray overrideName = qgetenv("FARMPILOT_INSTANCE");
    if (!overrideName.isEmpty())
        return QString::fromLocal8Bit(overrideName);
    // Per user: two operators on one workstation do not share a window.
    return QStringLiteral("FarmPilotMutex-%1").arg(getuid());
}

CSingleInstance::Outcome CSingleInstance::Claim()
{
    m_lock = std::make_unique<QLockFile>(QDir::temp().filePath(m_name + QStringLiteral(".lock")));
    // A lock left by a crashed run is taken over (QLockFile checks the holder's pid).
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        Listen();
        return Outcome::Primary;
    }
    m_lock.reset();
    qDebug("FarmPilot已经在运行");
    return Knock() ? Outcome::HandedOver : Outcome::Unreachable;
}

bool CSingleInstance::Knock()
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(kKnockTimeoutMs))
        return false;
    socket.write("activate\n");
    socket.flush();
    socket.waitForBytesWritten(kKnockTimeoutMs);
    // Wait for the running one to close the line, so it has seen the knock before we end.
    socket.waitForDisconnected(kKnockTimeoutMs);
    return true;
}

void CSingleInstance::Listen()
{
    // We hold the lock, so a socket file of that name is a leftover of a crashed run.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name))
        return;
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                socket->readAll();
                emit activationRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}
