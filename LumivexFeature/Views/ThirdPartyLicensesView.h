#pragma once

#include <QDialog>
#include <QWidget>

#include <vector>

#include "LumivexFeature/Views/OpenSourceNotices.h"

class QPushButton;
class QScrollArea;

namespace LumivexFeature {

// One library: name, version, licence tag, description, links and the
// collapsible licence notice.
class LicenseSection : public QWidget {
    Q_OBJECT
public:
    LicenseSection(const LicenseEntry& entry, QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    QPushButton* toggleButton() const { return toggle_; }
    const LicenseEntry& entry() const { return entry_; }

private:
    LicenseEntry entry_;
    bool expanded_ = false;
    QPushButton* toggle_ = nullptr;
    QScrollArea* notice_ = nullptr;
};

// The open-source notices dialog: every library of this build, 600 × 500.
class ThirdPartyLicensesView : public QDialog {
    Q_OBJECT
public:
    explicit ThirdPartyLicensesView(QWidget* parent = nullptr);

    const std::vector<LicenseSection*>& sections() const { return sections_; }
    QPushButton* closeButton() const { return closeButton_; }

private:
    std::vector<LicenseSection*> sections_;
    QPushButton* closeButton_ = nullptr;
};

} // namespace LumivexFeature
