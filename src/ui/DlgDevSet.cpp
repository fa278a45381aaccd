/*
 * Builds a form with four editable IPv4 fields filled from the proposed values, plus a read-only
 * MAC field, and on apply parses all four back. The fields run address, mask, gateway, DNS in the
 * constructor's arrays and in accept's target array, so index i means the same value everywhere.
 * Nothing is stored until all four parse; until then m_values keeps the proposal.
 */
#include "ui/DlgDevSet.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "core/Reporting.h"
#include "ui/QtText.h"

namespace {

// Up to four dot-separated numbers of up to three digits while typing; accept() checks
// that they form a whole address.
QValidator *AddressValidator(QObject *parent)
{
    // Accepts partial input while typing, such as an empty field or "192.168.", but refuses "1234"
    // or a fifth group such as "1.2.3.4.5".
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d{0,3}(\\.\\d{0,3}){0,3}$")),
                                           parent);
}

} // namespace

CDlgDevSet::CDlgDevSet(const StaticAddressValues &proposed, const std::string &mac, IPrompt &prompt,
                       QWidget *parent)
    : QDialog(parent), m_values(proposed), m_prompt(prompt)
{
    // The labels and buttons are the same in both languages.
    setWindowTitle(QStringLiteral("IP Setting "));
    const char *labels[] = {"IP地址", "子网掩码", "默认网关", "DNS"};
    // Same order as the labels and as the targets in accept.
    const uint32_t values[] = {proposed.address, proposed.mask, proposed.gateway, proposed.dns};
    auto *grid = new QGridLayout(this);
    for (size_t i = 0; i < m_fields.size(); ++i) {
        m_fields[i] = new QLineEdit(FromUtf8(FormatIpv4(values[i])), this);
        // The validator is parented to its own field, so it goes away with that field.
        m_fields[i]->setValidator(AddressValidator(m_fields[i]));
        grid->addWidget(new QLabel(FromUtf8(labels[i]), this), static_cast<int>(i), 0);
        grid->addWidget(m_fields[i], static_cast<int>(i), 1);
    }
    m_mac = new QLineEdit(FromUtf8(mac), this);
    m_mac->setReadOnly(true);
    grid->addWidget(new QLabel(QStringLiteral("MAC地址"), this), 4, 0);
    grid->addWidget(m_mac, 4, 1);
    m_apply = new QPushButton(QStringLiteral("修改"), this);
    m_cancel = new QPushButton(QStringLiteral("取消"), this);
    m_apply->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_apply);
    buttons->addWidget(m_cancel);
    grid->addLayout(buttons, 5, 0, 1, 2);
    connect(m_apply, &QPushButton::clicked, this, &CDlgDevSet::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CDlgDevSet::reject);
}

void CDlgDevSet::accept()
{
    StaticAddressValues read;
    uint32_t *targets[] = {&read.address, &read.mask, &read.gateway, &read.dns};
    for (size_t i = 0; i < m_fields.size(); ++i) {
        // Stops at the first field that does not parse, shows its text in the prompt and focuses
        // it; the dialog stays open.
        if (!ParseIpv4(m_fields[i]->text().toStdString(), *targets[i])) {
            m_prompt.Show(m_fields[i]->text().toStdString() +
                          std::string(Tr(": not an IPv4 address", "：不是IPv4地址")));
            m_fields[i]->setFocus();
            return;
        }
    }
    // Assigned only after all four parsed, so Values() never mixes typed and proposed fields.
    m_values = read;
    QDialog::accept();
}
