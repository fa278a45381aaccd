#pragma once

#include <memory>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

// One running FarmPilot per user and name. The first start holds a lock file and listens
// on a local socket of the same name; a later start finds the lock, knocks on the socket
// (the running one then comes to the front) and ends. A lock whose holder cannot be
// reached lets the later start run as a second instance rather than not at all.
class CSingleInstance final : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Primary, HandedOver, Unreachable };

    explicit CSingleInstance(QString name, QObject *parent = nullptr);
    ~CSingleInstance() override;

    Outcome Claim();
    static QString DefaultName();

signals:
    void activationRequested();

private:
    bool Knock();
    void Listen();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
