/*
 * Runs the inspection's sweep at the start of a pass, polling the run control so a stop can cut it
 * short, and runs the mail step at the end only when that sweep finished.
 */
#include "alerting/InspectionOperation.h"

InspectionOperation::InspectionOperation(Inspection &inspection, std::vector<NetworkSegment> segments,
                                         InspectionSettings settings, MailAccount account)
    : m_inspection(inspection), m_segments(std::move(segments)), m_settings(std::move(settings)),
      m_account(std::move(account))
{
}

void InspectionOperation::BeginRun(const RunControl &control)
{
    m_sweepCompleted = m_inspection.Sweep(m_segments, m_settings, [&control] { return control.KeepGoing(); });
}

void InspectionOperation::EndRun(const RunControl &control)
{
    // Both conditions must hold, so a stop requested after the sweep, during the row walk, still
    // skips the mail; m_outcome then keeps its earlier value.
    if (m_sweepCompleted && !control.stop.stop_requested())
        m_outcome = m_inspection.MailStep(m_settings, m_account);
}
