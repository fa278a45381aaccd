/*
 * Checks how ParseGuiCommandLine turns GUI arguments into a GuiCommandLine: --help sets help and
 * gives a usage text with no error, an unknown option fills error, and the demo options land in
 * their own fields.
 */
#include <gtest/gtest.h>

#include "ui/CommandLine.h"

namespace {

GuiCommandLine Parse(QStringList arguments)
{
    // The parser is given the full argument list with a program name first, so this helper
    // supplies one and the tests pass options only.
    arguments.prepend(QStringLiteral("farmpilot"));
    return ParseGuiCommandLine(arguments);
}

TEST(GuiCommandLine, HelpIsAnAnswerAndUnknownOptionsAreErrors)
{
    const GuiCommandLine help = Parse({QStringLiteral("--help")});
    EXPECT_TRUE(help.help);
    EXPECT_TRUE(help.error.empty());
    EXPECT_NE(help.usage.find("--scan"), std::string::npos);

    const GuiCommandLine unknown = Parse({QStringLiteral("--no-such-option")});
    EXPECT_FALSE(unknown.help);
    EXPECT_FALSE(unknown.error.empty());
}

TEST(GuiCommandLine, DemoOptionsReachTheWindow)
{
    const GuiCommandLine demo =
        Parse({QStringLiteral("--config"), QStringLiteral("/tmp/x.ini"), QStringLiteral("--local-address"),
               QStringLiteral("127.0.0.1"), QStringLiteral("--broadcast-target"),
               QStringLiteral("127.0.0.1:6668"), QStringLiteral("--scan")});
    EXPECT_TRUE(demo.error.empty());
    EXPECT_EQ(demo.config, "/tmp/x.ini");
    EXPECT_EQ(demo.localAddress, "127.0.0.1");
    EXPECT_EQ(demo.broadcastTarget, "127.0.0.1:6668");
    EXPECT_TRUE(demo.scanAtStart);
    // With no arguments scanAtStart stays false, so only --scan turns it on.
    EXPECT_FALSE(Parse({}).scanAtStart);
}

} // namespace
