/*
 * Public face of the simulator. Farm owns an Engine through a private Impl and forwards start,
 * stop, event queries and control lines to it. Each per-miner setter goes through WithMiner, which
 * takes the engine mutex, finds the miner by address, applies the change and wakes the engine so
 * its loop notices. An unknown address makes these calls return false without touching anything.
 */
#include "minersim/Farm.h"

#include "minersim/Engine.h"

namespace minersim {

struct Farm::Impl {
    explicit Impl(FarmConfig config) : engine(std::move(config)) {}
    Engine engine;
};

Farm::Farm(FarmConfig config) : m_impl(std::make_unique<Impl>(std::move(config))) {}

Farm::~Farm()
{
    // Stopping here means destroying a Farm never leaves the engine running.
    Stop();
}

bool Farm::Start(std::string *error)
{
    std::string why;
    bool ok = m_impl->engine.Start(&why);
    // The reason is copied only on failure and only when the caller passed somewhere to put it.
    if (!ok && error)
        *error = why;
    return ok;
}

bool Farm::IsListening() const
{
    return m_impl->engine.Running();
}

bool Farm::WaitListening(std::chrono::milliseconds timeout) const
{
    // Start binds every listener before it returns, so there is nothing to wait for
    // beyond Start itself; the timeout covers a Start running on another thread.
    auto end = std::chrono::steady_clock::now() + timeout;
    // Polls every 2 ms until the engine reports running or the timeout ends. The final check
    // reports the state at that moment.
    while (!IsListening() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return IsListening();
}

void Farm::Stop()
{
    m_impl->engine.Stop();
}

size_t Farm::MinerCount() const
{
    return m_impl->engine.MinerCount();
}

const FarmConfig &Farm::Config() const
{
    return m_impl->engine.config;
}

std::string Farm::Notice() const
{
    return m_impl->engine.notice;
}

std::vector<Event> Farm::Events() const
{
    return m_impl->engine.log.All();
}

std::vector<Event> Farm::EventsFor(const std::string &address) const
{
    return m_impl->engine.log.For(address);
}

void Farm::ClearEvents()
{
    m_impl->engine.log.Clear();
}

bool Farm::WaitForEvent(const std::function<bool(const Event &)> &match,
                        std::chrono::milliseconds timeout) const
{
    return m_impl->engine.log.WaitFor(match, timeout);
}

namespace {

template <typename Fn> bool WithMiner(Engine &engine, const std::string &address, Fn fn)
{
    // Every change below runs under the engine mutex, so it never overlaps the engine's own
    // handling of that miner.
    std::lock_guard lock(engine.mutex);
    int miner = engine.FindMiner(address);
    if (miner < 0)
        return false;
    fn(miner, engine.MinerAt(miner));
    // The wake lets the event loop act on the change, such as newly scheduled timers or closed
    // listeners, without waiting for its next timeout.
    engine.Wake();
    return true;
}

} // namespace

bool Farm::SetOnline(const std::string &address, bool online)
{
    return WithMiner(m_impl->engine, address, [&](int i, Miner &) { m_impl->engine.SetOnline(i, online); });
}

bool Farm::SetFault(const std::string &address, Port port, Fault fault)
{
    return WithMiner(m_impl->engine, address,
                     [&](int i, Miner &) { m_impl->engine.SetFault(i, port, fault); });
}

bool Farm::SetWrongMagic(const std::string &address, bool wrong)
{
    return WithMiner(m_impl->engine, address, [&](int, Miner &m) { m.spec.wrongMagic = wrong; });
}

bool Farm::HeatUp(const std::string &address, double celsius)
{
    return WithMiner(m_impl->engine, address, [&](int, Miner &m) { m.data.heat += celsius; });
}

bool Farm::SetTemperatures(const std::string &address, const std::vector<double> &celsius)
{
    return WithMiner(m_impl->engine, address, [&](int, Miner &m) {
        // Heat is reset so the given values apply as they are. At most four values are copied,
        // extra ones are ignored, and sensors not given keep their old readings.
        m.data.heat = 0;
        for (size_t i = 0; i < celsius.size() && i < 4; ++i)
            m.data.temps[i] = celsius[i];
    });
}

bool Farm::SetHashRateFactor(const std::string &address, double factor)
{
    return WithMiner(m_impl->engine, address, [&](int, Miner &m) { m.data.hashFactor = factor; });
}

bool Farm::SetErrorText(const std::string &address, const std::string &text)
{
    return WithMiner(m_impl->engine, address, [&](int, Miner &m) { m.data.errorText = text; });
}

bool Farm::SetLogText(const std::string &address, const std::string &text, uint32_t announceExtra)
{
    return WithMiner(m_impl->engine, address, [&](int, Miner &m) {
        m.data.logText = text;
        m.data.logAnnounceExtra = announceExtra;
    });
}

bool Farm::Announce(const std::string &address)
{
    return WithMiner(m_impl->engine, address, [&](int i, Miner &) { m_impl->engine.SendAnnouncement(i); });
}

bool Farm::ReportName(const std::string &address)
{
    // The name report goes out immediately (delay 0) as sub-code 21 with result 1, even when the
    // name is empty.
    return WithMiner(m_impl->engine, address,
                     [&](int i, Miner &m) { m_impl->engine.SendReport(i, 21, 1, m.data.name, 0); });
}

bool Farm::FetchPackage(const std::string &address, const std::string &serverAddress, uint16_t serverPort,
                        uint64_t offset, uint64_t expectedBytes)
{
    bool started = false;
    bool known = WithMiner(m_impl->engine, address, [&](int i, Miner &) {
        started = m_impl->engine.StartFetch(i, serverAddress, serverPort, offset, expectedBytes);
    });
    // False either when the address is unknown or when the socket could not be set up; the two
    // cases are not told apart.
    return known && started;
}

std::optional<MinerView> Farm::View(const std::string &address) const
{
    std::optional<MinerView> view;
    WithMiner(m_impl->engine, address, [&](int, Miner &m) {
        MinerView v;
        v.address = m.spec.address;
        v.model = m.data.model;
        v.name = m.data.name;
        v.mac = m.data.mac;
        v.version = m.data.version;
        v.poolText = m.data.poolText;
        v.parsedPools = m.data.parsedPools;
        // The voltage is reported in the text form it was set with.
        v.voltageSet = m.data.voltageSetText;
        v.safeLow = m.data.safeLow;
        v.safeHigh = m.data.safeHigh;
        v.serial = m.data.serial;
        v.networkCommand = m.data.networkCommand;
        v.elapsedSeconds = m_impl->engine.Elapsed(m);
        v.online = m.online;
        v.restarts = m.restarts;
        v.reboots = m.reboots;
        v.firmwareUpdates = m.firmwareUpdates;
        v.fetchedBytes = m.fetchedBytes;
        v.fetchedMd5Hex = m.fetchedMd5;
        view = v;
    });
    // Stays empty for an unknown address.
    return view;
}

std::string Farm::Control(const std::string &line)
{
    return RunControlLine(m_impl->engine, line);
}

} // namespace minersim
