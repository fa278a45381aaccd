/*
 * Parses the GUI program's arguments with QCommandLineParser into a GuiCommandLine. When their
 * options are absent, the local address and broadcast target fall back to environment variables.
 * The report port starts from ReportPortFromEnvironment and a given --report-port overrides it. A
 * parse failure or an unusable port returns at once with error set, leaving the fields not yet
 * filled at their defaults.
 */
#include "ui/CommandLine.h"

#include <QCommandLineParser>

#include "listener/ReportSocket.h"

namespace {
// An unset variable yields an empty string, the same as an absent option.
std::string FromEnvironment(const char *name)
{
    return qEnvironmentVariable(name).toStdString();
}
} // namespace

GuiCommandLine ParseGuiCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Settings file to use."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption local(QStringLiteral("local-address"),
                                   QStringLiteral("Local IPv4 address in place of the default route's."),
                                   QStringLiteral("ADDRESS"));
    const QCommandLineOption broadcast(
        QStringLiteral("broadcast-target"),
        QStringLiteral("Where device datagrams go (default 255.255.255.255:6667)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption reportPort(
        QStringLiteral("report-port"),
        QStringLiteral("UDP port of the device report listener (default 6667; 0: any free port)."),
        QStringLiteral("PORT"));
    const QCommandLineOption capture(QStringLiteral("capture"),
                                     QStringLiteral("Scan once, save a picture of the window, quit."),
                                     QStringLiteral("FILE.png"));
    const QCommandLineOption scan(
        QStringLiteral("scan"),
        QStringLiteral("Scan the checked segments once as soon as the window is up."));
    parser.addOptions({config, local, broadcast, reportPort, capture, scan});
    parser.addHelpOption();

    GuiCommandLine result;
    // parse rather than process: errors and --help come back in the result instead of ending the
    // process here.
    if (!parser.parse(arguments)) {
        result.error = parser.errorText().toStdString();
        return result;
    }
    // value() of an absent option is empty, so config and capture stay empty when not given.
    result.config = parser.value(config).toStdString();
    result.localAddress =
        parser.isSet(local) ? parser.value(local).toStdString() : FromEnvironment("FARMPILOT_LOCAL_ADDRESS");
    result.broadcastTarget = parser.isSet(broadcast) ? parser.value(broadcast).toStdString()
                                                     : FromEnvironment("FARMPILOT_BROADCAST");
    result.reportPort = ReportPortFromEnvironment();
    // The option is parsed straight into result.reportPort, so on success it replaces the
    // environment's value.
    if (parser.isSet(reportPort) &&
        !ParseReportPort(parser.value(reportPort).toStdString().c_str(), result.reportPort)) {
        result.error = "--report-port takes a port number from 0 to 65535";
        return result;
    }
    result.capture = parser.value(capture).toStdString();
    result.scanAtStart = parser.isSet(scan);
    // The help option is looked up by name because the object addHelpOption returns is not kept;
    // the usage text is only built when help was asked for.
    result.help = parser.isSet(QStringLiteral("help"));
    if (result.help)
        result.usage = parser.helpText().toStdString();
    return result;
}
