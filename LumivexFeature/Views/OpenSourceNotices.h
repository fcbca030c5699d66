#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace LumivexFeature {

// One library this build links, as the open-source notices show it.
struct LicenseEntry {
    QString title;
    std::optional<QString> version;
    QString license;  // short name shown in the tag
    QString description;
    QString url;
    std::optional<QString> sourceCodeURL;
    QString licenseText;
};

// The libraries of this build, FFmpeg first, with their real versions where
// the library reports one and FFmpeg's licence as the linked build states it.
std::vector<LicenseEntry> openSourceNotices();

// The tag colour of a short licence name.
QColor licenseColor(const QString& license);

// The short tag for FFmpeg's own licence statement ("LGPL version 2.1 or
// later" → "LGPL v2.1"); other statements are shown as they are.
QString shortLicenseName(const QString& statement);

// The first footer line: the licence families of `entries`.
QString noticesFooterLine(const std::vector<LicenseEntry>& entries);

} // namespace LumivexFeature
