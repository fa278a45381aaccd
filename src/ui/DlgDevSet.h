#pragma once

#include <array>
#include <string>

#include <QDialog>

#include "operations/StaticAddress.h"

class IPrompt;
class QLabel;
class QLineEdit;
class QPushButton;

// The IP setting dialog: the static address, mask, gateway and DNS proposed for one
// miner, with its MAC for information. It sends nothing itself; after "修改" the caller
// reads Values(). GUI thread only.
class CDlgDevSet final : public QDialog {
    Q_OBJECT
public:
    CDlgDevSet(const StaticAddressValues &proposed, const std::string &mac, IPrompt &prompt,
               QWidget *parent = nullptr);

    StaticAddressValues Values() const { return m_values; }
    QLineEdit *Field(int index) const { return m_fields[static_cast<size_t>(index)]; } // 0..3
    QLineEdit *MacEdit() const { return m_mac; }
    QPushButton *ApplyButton() const { return m_apply; }

    // Reads the four fields back; a field that holds no whole address keeps the dialog open.
    void accept() override;

private:
    StaticAddressValues m_values;
    IPrompt &m_prompt;
    std::array<QLineEdit *, 4> m_fields{};
    QLineEdit *m_mac = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_cancel = nullptr;
};
