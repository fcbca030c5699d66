#pragma once

#include <QDialog>

#include <optional>
#include <string>

class QPushButton;

namespace LumivexFeature {

class ThirdPartyLicensesView;

// "Version 1.2 (34)"; missing values read "1.0" and "1".
QString aboutVersionLine(const std::optional<QString>& version, const std::optional<QString>& build);

// The About dialog: icon, name, version and build, description, legal notice
// and the way to the open-source notices. 340 × 300; Escape closes it.
class AboutView : public QDialog {
    Q_OBJECT
public:
    explicit AboutView(QWidget* parent = nullptr);

    // The application's version (QCoreApplication::applicationVersion) and
    // build (the application property "buildNumber"), when set.
    static std::optional<QString> appVersion();
    static std::optional<QString> buildNumber();

    QPushButton* licensesButton() const { return licensesButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    // The open notices dialog, while it is shown.
    ThirdPartyLicensesView* licensesView() const { return licensesView_; }

    void showThirdPartyLicenses();

private:
    QPushButton* licensesButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    ThirdPartyLicensesView* licensesView_ = nullptr;
};

} // namespace LumivexFeature
