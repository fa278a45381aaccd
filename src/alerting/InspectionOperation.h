#pragma once

#include <vector>

#include "alerting/Inspection.h"
#include "operations/OperationRunner.h"

// The inspection as operation code 3 of the operation runner: the sweep before the walk
// over the rows, nothing for each row, and the mail step after the walk. A pass stopped
// during the sweep sends no mail: the miners it never reached would be reported offline.
// All members run on the runner's thread.
class InspectionOperation final : public IMinerOperation {
public:
    InspectionOperation(Inspection &inspection, std::vector<NetworkSegment> segments,
                        InspectionSettings settings, MailAccount account);

    void BeginRun(const RunControl &control) override;
    bool RunMiner(const MinerTarget &, const RunControl &) override { return true; }
    void EndRun(const RunControl &control) override;

    bool SweepCompleted() const { return m_sweepCompleted; }
    Inspection::MailOutcome Outcome() const { return m_outcome; }

private:
    Inspection &m_inspection;
    std::vector<NetworkSegment> m_segments;
    InspectionSettings m_settings;
    MailAccount m_account;
    bool m_sweepCompleted = false;
    Inspection::MailOutcome m_outcome = Inspection::MailOutcome::NotNeeded;
};
