#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// SNMP v2c agents on loopback addresses for the switch-port walk.

using Oid = std::vector<uint32_t>;
Oid ParseOid(const std::string &text); // "1.3.6.1..."
Oid Append(Oid base, std::initializer_list<uint32_t> more);

// One variable of an answer: the OID and the BER type tag with its content bytes.
struct AgentVarBind {
    Oid oid;
    uint8_t tag = 0x05;
    std::string content;

    static AgentVarBind Integer(Oid oid, int64_t value);
    static AgentVarBind Unsigned(Oid oid, uint8_t tag, uint32_t value); // Counter32 0x41, Gauge32 0x42
    static AgentVarBind String(Oid oid, std::string bytes);
    static AgentVarBind Null(Oid oid);
    static AgentVarBind Exception(Oid oid,
                                  uint8_t tag); // 0x80 noSuchObject, 0x81 noSuchInstance, 0x82 endOfMibView
};

struct AgentAnswer {
    int errorStatus = 0;
    int errorIndex = 0;
    std::vector<AgentVarBind> vars;
};

// An agent that answers each GETNEXT or GET as the test's function says (nullopt: no
// answer at all). Answers on its own thread on address:port (port 0 picks a free one);
// the destructor stops it.
class ScriptedAgent {
public:
    using Script = std::function<std::optional<AgentAnswer>(uint8_t pduType, const Oid &requested)>;
    ScriptedAgent(const std::string &address, Script script);
    ~ScriptedAgent();
    ScriptedAgent(const ScriptedAgent &) = delete;
    ScriptedAgent &operator=(const ScriptedAgent &) = delete;
    int Port() const { return m_port; }
    int Requests() const { return m_requests.load(); }

private:
    void Run();
    int m_socket = -1;
    int m_port = 0;
    Script m_script;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// An answer table walked the way an agent walks it: the first variable after the
// requested OID, endOfMibView past the end.
ScriptedAgent::Script TableScript(std::vector<AgentVarBind> table);

// snmpsimd serving a recorded table (".snmprec" lines "OID|type|value") for community
// "public" on address:port. The process is started with a time limit and is killed when
// the test process dies, so it never outlives the test. Available() is false when the
// simulator is not installed.
class SnmpSimAgent {
public:
    SnmpSimAgent(const std::filesystem::path &workDir, const std::string &address, int port,
                 const std::vector<std::string> &records);
    ~SnmpSimAgent();
    SnmpSimAgent(const SnmpSimAgent &) = delete;
    SnmpSimAgent &operator=(const SnmpSimAgent &) = delete;
    static bool Installed();
    // Polls the agent until it answers (or the deadline passes).
    bool WaitUntilReady() const;

private:
    std::string m_address;
    int m_port;
    pid_t m_pid = -1;
};
