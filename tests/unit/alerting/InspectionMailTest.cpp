/*
 * Tests the inspection mail helpers: how a MAILS string is split into recipients, and how
 * BuildInspectionMail turns position entries and a temperature into a subject, body lines and the
 * list of offline lines.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alerting/Inspection.h"

namespace {

TEST(InspectionMail, RecipientsAreTheNonEmptyPiecesOfMails)
{
    struct Row {
        const char *mails;
        std::vector<std::string> recipients;
    };
    const Row rows[] = {
        {"a@example.com;b@example.com", {"a@example.com", "b@example.com"}},
        {"a@example.com;", {"a@example.com"}},
        {" a@example.com ; ;b@example.com;;", {"a@example.com", "b@example.com"}},
        {"", {}},
        {";", {}},
    };
    // Pieces are trimmed of surrounding spaces, and empty pieces are dropped wherever the
    // separators fall.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mails);
        EXPECT_EQ(SplitMailRecipients(row.mails), row.recipients);
    }
}

TEST(InspectionMail, SubjectAndBodyListTheStoppedThenTheOfflineEntries)
{
    // In these entries, status 4 is listed as a stopped miner program and 1 as offline; status 0
    // counts as checked but is not listed. So the subject counts 5 checked and 4 abnormal.
    std::vector<PositionEntry> positions = {
        {"10.0.0.1", "", "a", 4}, {"10.0.0.2", "", "b", 1},
        {"10.0.0.3", "", "c", 0}, {"10.0.0.4", "", "d\r\nBcc: x", 1}, // a hand-edited name with a line break
        {"10.0.0.5", "", "e", 4},
    };
    InspectionMail mail = BuildInspectionMail(positions, 0.5);
    EXPECT_EQ(mail.subject, "5个设备巡检中，4个设备异常");
    // Carriage return and line feed in a name each become "?", so a name stays on one body line.
    EXPECT_EQ(mail.body,
              (std::vector<std::string>{"Hello,all", "", "2台Miner程序未启动设备", "10.0.0.1 a", "10.0.0.5 e",
                                        "2台掉线设备", "10.0.0.2 b", "10.0.0.4 d??Bcc: x", ""}));
    EXPECT_EQ(mail.offlineLines, (std::vector<std::string>{"10.0.0.2 b", "10.0.0.4 d??Bcc: x"}));

    InspectionMail hot = BuildInspectionMail({{"10.0.0.1", "", "a", 4}}, 85.25);
    // The temperature line comes just before the closing empty line and prints its value with six
    // decimals.
    EXPECT_EQ(hot.body[hot.body.size() - 2], "设备最高温度85.250000");
    EXPECT_EQ(BuildInspectionMail({}, 0).Abnormal(), 0);
}

} // namespace
