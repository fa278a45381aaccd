/*
 * Checks the model catalogue: which LiveSettings floor a model text and chip count select, how a
 * hashrate is graded from TD-1 to TD-5, and which fallback names mark an unrecognised miner.
 * Entries are tried in order and the first match wins, so the cases pin down the order of
 * overlapping entries as well as their values.
 */
#include <gtest/gtest.h>
#include <limits>

#include "core/LiveSettings.h"
#include "discovery/ModelCatalogue.h"

namespace {

TEST(ModelCatalogue, FirstMatchingEntryChoosesTheFloor)
{
    const LiveSettings live;
    // Two chip rules scale a base floor by 6.8/6.2: QR-J1 with 60 chips gets 5580 times it, and
    // QR-J2 with 58 gets 3780 times it. With 57 chips they take the QR4D+ and QR4D floors.
    const double kScale = 6.8 / 6.2;
    struct Case {
        const char *type;
        int chips;
        double floor;
    } cases[] = {
        {"QR-A1Max", 144, 29000},
        {"vt23", 0, 30000}, // "equals" ignores case
        {"VT23-X", 0, 549755813888.0},
        {"qr4d+", 0, 6000},
        {"QR-J1", 57, 6000}, // 57 chips: the QR4D+ floor
        {"QR-J1", 60, 5580 * kScale},
        {"QR-J1", 56, 5580},
        {"QR-J1Max", 57, 6000}, // the chip rule comes before the J1Max entry
        {"QR-J1Max", 144, 11200},
        {"QR4D", 0, 4000},
        {"QR-J2", 57, 4000},
        {"QR-J2", 58, 3780 * kScale},
        {"QR-A1", 60, 5000},
        {"QR-A1+", 60, 12800},
        {"QR-W1", 60, 6200},
        {"qr-e1", 60, 6200},
        {"QR-Y1", 0, 18},
        {"VT-G1", 0, 18},
        {"QR-F1Max", 60, 1800},
        {"QR-F1", 60, 1200},
        {"QR4DPMax", 0, 11200},
        {"QR4DP+", 60, 5580 * kScale},
        {"QR4DX+", 57, 3780},
        {"QR-E1Max", 144, 9100},
        {"QR-G1Max", 108, 55},
        {"QR-P1", 0, 1260},
        {"QR-U1Max", 0, 50},
        {"QR-E3Max", 0, 26500},
        {"QR-A3Max", 0, 74000},
        {"QR-A3Mini", 24, 4500},
        {"QR-A3-Mini", 24, 4500},
        {"QR-E3-Mini", 24, 1800},
        {"QR-A3", 0, 63000},
        {"QR-A3-MV", 0, 63000},
        {"QR-E3-TG", 0, 22500},
        {"QR-J3", 0, 14700},
        {"QR-AJMax", 0, 9450},
        {"QR-P3L", 0, 0},
        {"QR-P3", 0, 0},
        {"X-J3-Mini", 0, 0},
        {"X-AJ-Mini", 0, 0},
        {"UNKOWN", 0, 549755813888.0},
        {"", 0, 549755813888.0},
    };
    // Matching ignores case. VT23-X, UNKOWN and an empty model all get the same large floor, while
    // QR-P3, QR-P3L and the Mini X models get a floor of 0.
    for (const Case &c : cases) {
        CatalogueMatch match = ModelCatalogue_Match(c.type, c.chips, live.floors);
        // The 0.01 tolerance covers the scaled floors, which are not whole numbers.
        EXPECT_NEAR(match.value, c.floor, 0.01) << c.type << " with " << c.chips << " chips";
    }
}

TEST(ModelCatalogue, FloorsComeFromTheSettings)
{
    LiveSettings live;
    live.floors[Floor::QRA3] = 50000.5f;
    CatalogueMatch match = ModelCatalogue_Match("QR-A3", 0, live.floors);
    // The match names the floor slot, so its value follows whatever the settings hold.
    EXPECT_EQ(match.floor, Floor::QRA3);
    EXPECT_DOUBLE_EQ(match.value, 50000.5);
    EXPECT_EQ(ModelCatalogue_Match("nothing", 0, live.floors).entry, -1);
    // 1e39 in config.ini is past the float a floor is kept in: it reads as 0, not as an
    // infinite floor that judges every such miner low.
    live.floors[Floor::QRA3] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(ModelCatalogue_Match("QR-A3", 0, live.floors).value, 0.0);
}

TEST(ModelCatalogue, GradesByModelRule)
{
    const TdOneLowest lowest{58, 2000};
    struct Case {
        const char *type;
        int chips;
        double hashRate;
        double threshold;
        const char *grade;
    } cases[] = {
        {"QR-A3", 0, 64000, 66500, "TD-2"},
        {"QR-A3", 0, 66500, 66500, "TD-1"},
        {"QR-J3", 0, 18621, 0, "TD-1"},
        {"QR-J3", 0, 18620, 0, "TD-2"},
        {"QR-J3", 0, 18000, 0, "TD-2"},
        {"QR-J3", 0, 17000, 0, "TD-3"},
        {"QR-J3", 0, 16000, 0, "TD-4"},
        {"QR-J3", 0, 15680, 0, "TD-5"},
        {"QR-J3Mini", 24, 15000, 0, "TD-5"},   // J3 limits win over the Mini rule
        {"QR-F1Max", 60, 1999, 100, "TD-2"},   // below F1Max TD-1-Lowest
        {"QR-F1Max", 60, 2000, 99999, "TD-1"}, // the threshold does not apply
        {"QR-F1", 60, 1000, 1300, "TD-2"},
        {"QR-G1Max", 108, 57.9, 0, "TD-2"},
        {"QR-G1Max", 108, 58, 99999, "TD-1"},
        {"QR-J1", 57, 6000, 6400, "TD-2"},
        {"QR-E1Max", 144, 9000, 9600, "TD-2"},
        {"VT23", 0, 1, 99999, "TD-1"}, // no rule: always the best grade
    };
    // The generic rule is TD-1 at or above the threshold and TD-2 below it. QR-J3 ignores the
    // threshold and uses fixed limits: 18621 is TD-1, 18620 down to 18000 is TD-2, 17000 is TD-3,
    // 16000 is TD-4 and 15680 is TD-5. G1Max and F1Max are checked against tdOneLowest instead, so
    // F1Max at 2000 is TD-1 even against 99999.
    for (const Case &c : cases) {
        EXPECT_EQ(ModelCatalogue_Grade(c.type, c.chips, c.hashRate, c.threshold, lowest), c.grade)
            << c.type << " at " << c.hashRate;
    }
}

TEST(ModelCatalogue, RecognisesTheFallbackModelNames)
{
    // Only the exact English and Chinese fallback names count, and the comparison is
    // case-sensitive.
    EXPECT_TRUE(ModelCatalogue_IsUnrecognised("UnKnown Type"));
    EXPECT_TRUE(ModelCatalogue_IsUnrecognised("未知型号"));
    EXPECT_FALSE(ModelCatalogue_IsUnrecognised("UNKOWN")); // silent command port: judged, not probed
    EXPECT_FALSE(ModelCatalogue_IsUnrecognised("unknown type"));
}

} // namespace
