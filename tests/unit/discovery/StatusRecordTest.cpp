/*
 * Tests how StatusRecord is filled from a miner's replies. ApplyDevsReply turns a JSON DEVS reply
 * with a STATUS envelope into per-board text and problem bits. ApplySummaryEntry adds summary
 * values such as temperatures, voltages and fan PWM. ApplyIdentityReply reads fixed-offset text
 * fields from a 1072-byte reply. FormatRunningTime and the per-model board count and chip floor
 * are checked on their own.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "core/UiLanguage.h"
#include "discovery/StatusRecord.h"

namespace {

Json::Value Parse(const std::string &text)
{
    Json::Value root;
    Json::Reader reader;
    // A malformed sample fails the test here instead of reaching the code under test.
    EXPECT_TRUE(reader.parse(text, root)) << text;
    return root;
}

std::string Devs(const std::string &boards)
{
    // Wraps the board objects in a reply whose STATUS carries a description, which ApplyDevsReply
    // takes as the version.
    return R"({"STATUS":[{"Description":"cgminer 4.9"}],"DEVS":[)" + boards + "]}";
}

std::string Board(int pga, const std::string &extra = "")
{
    // A board with no problem: 60 chips, a 15-character serial, 1 rejected of 51 shares, and 1
    // hardware error against 1000 received. The extra text is spliced in before the closing brace.
    return R"({"Name":"QR-A3","PGA":)" + std::to_string(pga) +
           R"(,"Asics":60,"MHS av":21000.5,"PLL":600,"Accepted":50,"Rejected":1,"Recieved":1000,)"
           R"("Hardware Errors":1,"Chain SN":"ABCDEFGHIJ1KLMN")" +
           extra + "}";
}

TEST(FormatRunningTime, FormatsEachUnitAndRejectsNegatives)
{
    struct Row {
        long long seconds;
        const char *text;
    };
    // Once a larger unit appears, lower units are zero-padded to two digits. 90061 seconds is 1
    // day, 1 hour, 1 minute and 1 second. 9000000000000 seconds is 104166666 days, with 57600
    // seconds, or 16 hours, left over.
    static const Row rows[] = {{0, "0S"},
                               {59, "59S"},
                               {60, "1M00S"},
                               {3599, "59M59S"},
                               {3600, "1H00M00S"},
                               {86399, "23H59M59S"},
                               {90061, "1D01H01M01S"},
                               {9000000000000LL, "104166666D16H00M00S"}};
    for (const Row &row : rows) {
        std::string text;
        EXPECT_TRUE(FormatRunningTime(row.seconds, text));
        EXPECT_EQ(text, row.text) << row.seconds;
    }
    std::string text = "kept";
    // A negative time returns false and leaves the output text as it was.
    EXPECT_FALSE(FormatRunningTime(-1, text));
    EXPECT_EQ(text, "kept");
}

TEST(ModelLimits, BoardCountAndChipFloorFollowTheModelName)
{
    struct Row {
        const char *model;
        int boards;
        int chips;
    };
    // The "+" suffix changes QR-A1's board count from 1 to 3; an unknown name gets 3 boards and 57
    // chips, as QR-A3 does.
    static const Row rows[] = {{"QR-A3", 3, 57},     {"QR-A1", 1, 60},     {"QR-A1+", 3, 60},
                               {"QR-A1Max", 1, 144}, {"QR-W1", 3, 60},     {"QR-G1Max", 3, 108},
                               {"QR-E1Max", 3, 144}, {"QR-J1Max", 3, 144}, {"QR-A3Mini", 1, 24},
                               {"UNKOWN", 3, 57}};
    for (const Row &row : rows) {
        EXPECT_EQ(ExpectedBoardCount(row.model), row.boards) << row.model;
        EXPECT_EQ(ChipFloor(row.model), row.chips) << row.model;
    }
}

TEST(ApplyDevsReply, ThreeBoardsFillEverySlot)
{
    SetUiLanguage(Language::English);
    StatusRecord record;
    ASSERT_EQ(ApplyDevsReply(Parse(Devs(Board(0, R"(,"Power Type":"Morvane","badchips":"3 4")") + "," +
                                        Board(1) + "," + Board(2))),
                             "ALL", record),
              DevsOutcome::Boards);
    EXPECT_EQ(record.model, "QR-A3");
    EXPECT_TRUE(record.matched);
    // The board text is the count, followed by each PGA plus one.
    EXPECT_EQ(record.boards, "3(1 2 3)");
    EXPECT_EQ(record.chips, "60 60 60 ");
    EXPECT_EQ(record.pll, "600 600 600 ");
    // 3 × 21000.5 = 63001.5, shown divided by 1000 with one decimal as 63.0.
    EXPECT_EQ(record.hashRate, "63.0");
    // Each board rejects 1 of 1 + 50 shares, 1.96 %, shown as 2.0; its error rate is 1 hardware
    // error in 1000 received, 0.1 %.
    EXPECT_EQ(record.rejectRate, "2.0 2.0 2.0 ");
    EXPECT_EQ(record.errorRate, "0.1 0.1 0.1 ");
    // The serials are joined by spaces and followed by a bracketed number, 2 in rows whose first
    // board has no DevOwer.
    EXPECT_EQ(record.chainSerials, "ABCDEFGHIJ1KLMN ABCDEFGHIJ1KLMN ABCDEFGHIJ1KLMN [2]");
    // Each board's badchips text sits in its own parentheses, which stay empty when the value is
    // absent.
    EXPECT_EQ(record.badChips, "(3 4)()()");
    EXPECT_EQ(record.powerType, "Morvane");
    EXPECT_EQ(record.state, "Mining...");
    EXPECT_EQ(record.version, "cgminer 4.9");
    EXPECT_EQ(record.flags, 0u);
    EXPECT_EQ(record.boardCount, 3);
}

TEST(ApplyDevsReply, ProblemBitsPerBoard)
{
    struct Row {
        const char *what;
        std::string devs;
        uint32_t flags;
        const char *slotText; // checked against the slot the row is about
        // Pointer to the StatusRecord field that is compared with slotText.
        std::string StatusRecord::*slot;
    };
    const std::string a3 = R"({"Name":"QR-A3","PGA":0,"Chain SN":"ABCDEFGHIJ1KLMN")";
    // Two boards of three sets BladeNum, and 23 chips under the Mini floor of 24 sets ChipNum.
    // Rejecting 6 of 56, 10.7 %, sets RejectRate, and 6 errors in 100 received sets ErrorRate.
    // With no accepted share the rate reads 0.0 and sets no bit. Two counters at the 64-bit limit
    // give 50.0 without overflowing. A PGA too big for int drops that board's number from the list
    // but keeps the board in the count.
    const Row rows[] = {
        {"two boards of three", Devs(Board(0) + "," + Board(1)), ProblemBit::BladeNum, "2(1 2)",
         &StatusRecord::boards},
        {"Mini with one board and 23 chips",
         Devs(R"({"Name":"QR-A3Mini","PGA":0,"Asics":23,"Chain SN":"ABCDEFGHIJ1KLMN"})"), ProblemBit::ChipNum,
         "23 ", &StatusRecord::chips},
        {"rejected 6 of 56", Devs(a3 + R"(,"Rejected":6,"Accepted":50},)" + Board(1) + "," + Board(2)),
         ProblemBit::RejectRate, "10.7 2.0 2.0 ", &StatusRecord::rejectRate},
        {"rejected 5 with none accepted",
         Devs(a3 + R"(,"Rejected":5,"Accepted":0},)" + Board(1) + "," + Board(2)), 0, "0.0 2.0 2.0 ",
         &StatusRecord::rejectRate},
        {"share counters at the 64-bit limit",
         Devs(a3 + R"(,"Rejected":9223372036854775807,"Accepted":9223372036854775807},)" + Board(1) + "," +
              Board(2)),
         ProblemBit::RejectRate, "50.0 2.0 2.0 ", &StatusRecord::rejectRate},
        {"board index beyond int",
         Devs(R"({"Name":"QR-A3","PGA":9223372036854775807,"Chain SN":"ABCDEFGHIJ1KLMN"},)" + Board(1) + "," +
              Board(2)),
         0, "3(2 3)", &StatusRecord::boards},
        {"hardware errors 6 of 100",
         Devs(a3 + R"(,"Hardware Errors":6,"Recieved":100},)" + Board(1) + "," + Board(2)),
         ProblemBit::ErrorRate, "6.0 0.1 0.1 ", &StatusRecord::errorRate},
        {"serial with 0 at position 10",
         Devs(R"({"Name":"QR-A3","PGA":0,"Chain SN":"ABCDEFGHIJ0KLMN"},)" + Board(1) + "," + Board(2)),
         ProblemBit::QRInfo, "ABCDEFGHIJ0KLMN ABCDEFGHIJ1KLMN ABCDEFGHIJ1KLMN [2]",
         &StatusRecord::chainSerials},
        {"serial of 10 characters",
         Devs(R"({"Name":"QR-A3","PGA":0,"Chain SN":"ABCDEFGHIJ"},)" + Board(1) + "," + Board(2)),
         ProblemBit::QRInfo, "ABCDEFGHIJ ABCDEFGHIJ1KLMN ABCDEFGHIJ1KLMN [2]", &StatusRecord::chainSerials},
        {"serial of 14 characters",
         Devs(R"({"Name":"QR-A3","PGA":0,"Chain SN":"ABCDEFGHIJ1KLM"},)" + Board(1) + "," + Board(2)),
         ProblemBit::QRInfo, "ABCDEFGHIJ1KLM ABCDEFGHIJ1KLMN ABCDEFGHIJ1KLMN [2]",
         &StatusRecord::chainSerials},
        {"third board without serial",
         Devs(Board(0, R"(,"DevOwer":5)") + "," + Board(1) + R"(,{"Name":"QR-A3","PGA":2})"), 0,
         "ABCDEFGHIJ1KLMN ABCDEFGHIJ1KLMN Null [5]", &StatusRecord::chainSerials},
        {"first board with a numeric serial",
         Devs(R"({"Name":"QR-A3","PGA":0,"Chain SN":12345678901234567},)" + Board(1) + "," + Board(2)),
         ProblemBit::QRInfo, "Null ABCDEFGHIJ1KLMN ABCDEFGHIJ1KLMN [2]", &StatusRecord::chainSerials},
        {"integer MHS av is not added",
         Devs(R"({"Name":"QR-A3","PGA":0,"MHS av":5000,"Chain SN":"ABCDEFGHIJ1KLMN"},)" + Board(1) + "," +
              Board(2)),
         0, "42.0", &StatusRecord::hashRate},
        {"wrong types everywhere",
         Devs(
             R"({"Name":7,"PGA":"0","Asics":1.5,"MHS av":"9","PLL":[1],"Rejected":{},"Hardware Errors":null,)"
             R"("Chain SN":"ABCDEFGHIJ1KLMN","badchips":3,"DevOwer":"x"},5,"text",[1,2])"),
         ProblemBit::QRInfo, "4()", &StatusRecord::boards},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        StatusRecord record;
        ASSERT_EQ(ApplyDevsReply(Parse(row.devs), "ALL", record), DevsOutcome::Boards);
        EXPECT_EQ(record.flags, row.flags);
        // QRInfo is set by a serial that is not 15 characters long or has 0 at index 10. A missing
        // serial shows Null with no bit, while a numeric one shows Null and sets QRInfo. An
        // integer MHS av is left out, so 2 × 21000.5 gives 42.0. With wrong types everywhere, four
        // DEVS entries are counted, no board number is listed, and only QRInfo is expected.
        EXPECT_EQ(record.*row.slot, row.slotText);
    }
}

TEST(ApplyDevsReply, EnvelopeAndFilter)
{
    StatusRecord record;
    // A reply without STATUS, or a root that is not an object, gives NoStatus.
    EXPECT_EQ(ApplyDevsReply(Parse(R"({"DEVS":[{"Name":"QR-A3"}]})"), "ALL", record), DevsOutcome::NoStatus);
    EXPECT_EQ(ApplyDevsReply(Parse("[1,2]"), "ALL", record), DevsOutcome::NoStatus);
    // STATUS is present but there is no usable board array, so the outcome is NoBoards and the
    // filter never matches.
    EXPECT_EQ(ApplyDevsReply(Parse(R"({"STATUS":[],"DEVS":[]})"), "ALL", record), DevsOutcome::NoBoards);
    EXPECT_EQ(ApplyDevsReply(Parse(R"({"STATUS":5,"DEVS":{"a":1}})"), "ALL", record), DevsOutcome::NoBoards);
    EXPECT_FALSE(record.matched);

    StatusRecord substring;
    // The filter matches when the model contains it, so QR-A1 matches QR-A1+; ALL matched QR-A3 in
    // the tests above.
    ApplyDevsReply(Parse(Devs(R"({"Name":"QR-A1+","PGA":0})")), "QR-A1", substring);
    EXPECT_TRUE(substring.matched);
    StatusRecord other;
    ApplyDevsReply(Parse(Devs(R"({"Name":"QR-E3","PGA":0})")), "QR-A3", other);
    EXPECT_FALSE(other.matched);
}

TEST(ApplySummaryEntry, ReadsEachValueAndSkipsWrongTypes)
{
    StatusRecord record;
    record.boardCount = 3;
    ApplySummaryEntry(
        Parse(R"({"Hash Method":"SHA256","Temp1":60,"Temp2":61.25,"Temp3":62,"Temp4":99,)"
              R"("Power Type":"Telguard","macaddress":"aa:bb","Elapsed":90061,"devname":"rack1x2",)"
              R"("VOLTAGE":85,"VOLTAGESET":88,"PWM":50,"PWM1":"60"})"),
        record);
    EXPECT_EQ(record.algorithm, "SHA256");
    // With boardCount 3, only Temp1 to Temp3 are read, so Temp4 = 99 is left out; 61.25 shows as
    // 61.2.
    EXPECT_EQ(record.temperatures, "60.0 61.2 62.0 ");
    EXPECT_EQ(record.powerType, "Telguard");
    EXPECT_EQ(record.mac, "aa:bb");
    EXPECT_EQ(record.runningTime, "1D01H01M01S");
    EXPECT_EQ(record.deviceName, "rack1x2");
    // VOLTAGE 85 and VOLTAGESET 88 are each shown divided by 10.
    EXPECT_EQ(record.voltage, "8.5 8.8");
    // Only the integer PWM is shown; the string PWM1 is skipped.
    EXPECT_EQ(record.fanPwm, "50 ");
    EXPECT_EQ(record.flags, 0u);

    StatusRecord fourBoards;
    fourBoards.boardCount = 4;
    ApplySummaryEntry(Parse(R"({"Temp1":60,"Temp4":70,"VOLTAGESET":88})"), fourBoards);
    // With four boards Temp4 is read as well, and the missing Temp2 and Temp3 are skipped.
    EXPECT_EQ(fourBoards.temperatures, "60.0 70.0 ");

    StatusRecord bad;
    ApplySummaryEntry(
        Parse(R"({"Hash Method":5,"Elapsed":-5,"devname":[1],"macaddress":null,"VOLTAGE":"x"})"), bad);
    EXPECT_EQ(bad.algorithm, "");
    EXPECT_EQ(bad.runningTime, "");
    EXPECT_EQ(bad.deviceName, "");
    EXPECT_EQ(bad.voltage, "");
    // Wrongly typed values leave their fields empty, and the missing temperatures and voltage set
    // the Temp and Voltage bits.
    EXPECT_EQ(bad.flags, ProblemBit::Temp | ProblemBit::Voltage);

    StatusRecord huge;
    ApplySummaryEntry(Parse(R"({"Elapsed":18446744073709551615})"), huge);
    // An Elapsed of the unsigned 64-bit maximum gives no running time.
    EXPECT_EQ(huge.runningTime, "");
    ApplySummaryEntry(Parse("7"), huge); // not an object: only the missing-value bits
    EXPECT_EQ(huge.flags, ProblemBit::Temp | ProblemBit::Voltage);
}

// Figures past the float range read as values that do not parse: no "inf" or "-nan"
// in a cell, and no text cut so short that it runs into the next value.
TEST(ApplyDevsReply, FiguresBeyondRangeAreSkipped)
{
    // 1e308 and -1e308 are skipped, leaving 21000.5 to show as 21.0. Three values of 3e38 give
    // 0.0. With 1.5e300 skipped, 1.0 + 2.0 = 3 becomes 0.003, also shown as 0.0.
    struct Row {
        const char *mhs[3];
        const char *hashRate;
    } rows[] = {
        {{"1e308", "-1e308", "21000.5"}, "21.0"},
        {{"3e38", "3e38", "3e38"}, "0.0"}, // each fits a float, their sum does not
        {{"1.5e300", "1.0", "2.0"}, "0.0"},
    };
    for (const Row &row : rows) {
        std::string boards;
        for (int i = 0; i < 3; ++i)
            boards += std::string(i ? "," : "") + R"({"Name":"QR-A3","MHS av":)" + row.mhs[i] + "}";
        StatusRecord record;
        ApplyDevsReply(Parse(Devs(boards)), "ALL", record);
        EXPECT_EQ(record.hashRate, row.hashRate) << boards;
    }

    StatusRecord record;
    record.boardCount = 3;
    ApplySummaryEntry(Parse(R"({"Temp1":1e308,"Temp2":-1e300,"Temp3":3e38,"VOLTAGE":1e308,"VOLTAGESET":88})"),
                      record);
    EXPECT_EQ(record.temperatures.find("inf"), std::string::npos);
    // 3e38 is written out in full, with no exponent, so the text starts with a 3 followed by
    // zeros.
    EXPECT_EQ(record.temperatures.rfind("300000000", 0), 0u) << record.temperatures; // 3e38, whole
    EXPECT_EQ(record.temperatures.back(), ' ');
    EXPECT_EQ(record.voltage, "8.8");
    // One temperature was read, so the Temp bit stays clear; VOLTAGE 1e308 is skipped and
    // VOLTAGESET alone gives 8.8.
    EXPECT_EQ(record.flags & ProblemBit::Temp, 0u);
}

TEST(ApplyIdentityReply, TakesNameMacVersionAndRunningTime)
{
    // A zero-filled 1072-byte reply, with the name written at offset 48, the MAC at 148, the
    // version at 180 and the uptime text at 212.
    std::string reply(1072, '\0');
    reply.replace(48, 7, "miner-7");
    reply.replace(148, 12, "a1b2c3d4e5f6");
    reply.replace(180, 9, "v1.2\r\n.3\n");
    reply.replace(212, 4, "3600");
    StatusRecord record;
    record.mac = "ffffffffffff";
    ApplyIdentityReply(reply, record);
    EXPECT_EQ(record.deviceName, "miner-7");
    // The MAC from the reply replaces the one already in the record.
    EXPECT_EQ(record.mac, "a1b2c3d4e5f6");
    // Carriage returns and line feeds are dropped from the version.
    EXPECT_EQ(record.version, "v1.2.3");
    EXPECT_EQ(record.runningTime, "1H00M00S");

    // Without a MAC text the rest of the body is not read.
    std::string noMac(1072, '\0');
    noMac.replace(48, 2, "n2");
    noMac.replace(180, 4, "v9.9");
    StatusRecord kept;
    kept.mac = "001122334455";
    // With the MAC field empty, the name is still read, but the MAC and the version are left
    // alone.
    ApplyIdentityReply(noMac, kept);
    EXPECT_EQ(kept.deviceName, "n2");
    EXPECT_EQ(kept.mac, "001122334455");
    EXPECT_EQ(kept.version, "");

    // The running time is the leading whole number of seconds of its text.
    struct Uptime {
        const char *text;
        const char *shown;
    };
    // "350735.47" reads as 350735 s: 4 days (345600), 1 hour, 25 minutes and 35 seconds. A leading
    // space is accepted, while letters, a minus sign or a number too large give nothing.
    static const Uptime uptimes[] = {
        {"3600", "1H00M00S"},
        {"350735.47 234388.90", "4D01H25M35S"},
        {"59\n", "59S"},
        {" 61", "1M01S"},
        {"abc", ""},
        {"-5", ""},
        {"99999999999999999999999", ""},
    };
    for (const Uptime &uptime : uptimes) {
        std::string body(1072, '\0');
        body.replace(148, 12, "a1b2c3d4e5f6");
        body.replace(212, std::strlen(uptime.text), uptime.text);
        StatusRecord timed;
        ApplyIdentityReply(body, timed);
        EXPECT_EQ(timed.runningTime, uptime.shown) << uptime.text;
    }

    // A name that fills its whole field ends at the next one.
    std::string full(1072, 'n');
    StatusRecord clipped;
    ApplyIdentityReply(full, clipped);
    // The name field runs from offset 48 up to the MAC field at 148, so it holds at most 100
    // characters.
    EXPECT_EQ(clipped.deviceName, std::string(100, 'n'));
    // The uptime field holds letters here, so no running time is set.
    EXPECT_EQ(clipped.runningTime, "");
}

} // namespace
