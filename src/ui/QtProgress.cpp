#include "ui/QtProgress.h"

#include <algorithm>

#include <QMetaObject>
#include <QProgressBar>

#include "ui/PacedCall.h"

namespace {
// The bar moves in whole percents; ten updates a second are smooth enough.
constexpr std::chrono::milliseconds kShowInterval{100};
} // namespace

CQtProgress::CQtProgress(QProgressBar *bar, QObject *parent)
    : QObject(parent), m_bar(bar), m_showPace(new CPacedCall(
                                       kShowInterval, [this] { Show(); }, this))
{
}

void CQtProgress::SetProgress(int done, int total, std::string_view)
{
    const long long percent = total > 0 ? static_cast<long long>(std::max(done, 0)) * 100 / total : 0;
    m_percent.store(static_cast<int>(std::min<long long>(percent, 100)));
    if (m_posted.exchange(true))
        return;
    // The bar is a widget; the GUI thread shows whatever value is latest when it gets here.
    QMetaObject::invokeMethod(
        this, [this] { m_showPace->Request(); }, Qt::QueuedConnection);
}

void CQtProgress::Show()
{
    m_posted.store(false);
    if (m_bar)
        m_bar->setValue(m_percent.load());
}
