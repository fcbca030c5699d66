#include "LumivexFeature/Views/OpenSourceNotices.h"

#include <QRegularExpression>
#include <QStringList>
#include <QtGlobal>

#include "Platform/UI/SystemColors.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

namespace LumivexFeature {

namespace {

const char* const kMitText =
    "MIT License\n\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated "
    "documentation files (the \"Software\"), to deal in the Software without restriction, including without limitation "
    "the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the Software, and "
    "to permit persons to whom the Software is furnished to do so, subject to the following conditions:\n\n"
    "The above copyright notice and this permission notice shall be included in all copies or substantial portions of "
    "the Software.\n\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO "
    "THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE "
    "AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, "
    "TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE "
    "SOFTWARE.";

const char* const kBsd3Text =
    "BSD License\n\n"
    "Redistribution and use in source and binary forms, with or without modification, are permitted provided that the "
    "following conditions are met:\n\n"
    "1. Redistributions of source code must retain the above copyright notice, this list of conditions and the "
    "following disclaimer.\n"
    "2. Redistributions in binary form must reproduce the above copyright notice, this list of conditions and the "
    "following disclaimer in the documentation and/or other materials provided with the distribution.\n"
    "3. Neither the name of the copyright holder nor the names of its contributors may be used to endorse or promote "
    "products derived from this software without specific prior written permission.\n\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\" AND ANY EXPRESS OR IMPLIED "
    "WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR "
    "PURPOSE ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE LIABLE FOR ANY DIRECT, INDIRECT, "
    "INCIDENTAL, SPECIAL, EXEMPLARY, OR CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF SUBSTITUTE "
    "GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF "
    "LIABILITY, WHETHER IN CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE) ARISING IN ANY WAY "
    "OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE POSSIBILITY OF SUCH DAMAGE.";

const char* const kZlibText =
    "zlib License\n\n"
    "This software is provided 'as-is', without any express or implied warranty. In no event will the authors be held "
    "liable for any damages arising from the use of this software.\n\n"
    "Permission is granted to anyone to use this software for any purpose, including commercial applications, and to "
    "alter it and redistribute it freely, subject to the following restrictions:\n\n"
    "1. The origin of this software must not be misrepresented; you must not claim that you wrote the original "
    "software. If you use this software in a product, an acknowledgment in the product documentation would be "
    "appreciated but is not required.\n"
    "2. Altered source versions must be plainly marked as such, and must not be misrepresented as being the original "
    "software.\n"
    "3. This notice may not be removed or altered from any source distribution.";

QString lgplText(const QString& library, const QString& version, const QString& sourceUrl)
{
    const bool v3 = version.startsWith(QLatin1String("3"));
    QString text = QStringLiteral("%1 is free software; you can redistribute it and/or modify it under the terms of "
                                  "the GNU Lesser General Public License as published by the Free Software Foundation; "
                                  "either version %2 of the License, or (at your option) any later version.\n\n")
                       .arg(library, version);
    text += QStringLiteral("The source code of the build this program uses is published at %1.\n\n").arg(sourceUrl);
    text += v3 ? QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n\n"
                                "This version of the GNU Lesser General Public License incorporates the terms and "
                                "conditions of version 3 of the GNU General Public License, supplemented by the "
                                "additional permissions listed below.\n\n"
                                "The full text is published at https://www.gnu.org/licenses/lgpl-3.0.html")
               : QStringLiteral("GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1, February 1999\n\n"
                                "The licenses for most software are designed to take away your freedom to share and "
                                "change it. By contrast, the GNU General Public Licenses are intended to guarantee your "
                                "freedom to share and change free software--to make sure the software is free for all "
                                "its users.\n\n"
                                "The full text is published at https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html");
    return text;
}

QString gplText(const QString& library, const QString& version, const QString& sourceUrl)
{
    const bool v3 = version.startsWith(QLatin1String("3"));
    QString text = QStringLiteral("%1 is free software; you can redistribute it and/or modify it under the terms of "
                                  "the GNU General Public License as published by the Free Software Foundation; either "
                                  "version %2 of the License, or (at your option) any later version.\n\n")
                       .arg(library, version);
    text += QStringLiteral("The source code of the build this program uses is published at %1.\n\n").arg(sourceUrl);
    text += v3 ? QStringLiteral("GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n\n"
                                "The full text is published at https://www.gnu.org/licenses/gpl-3.0.html")
               : QStringLiteral("GNU GENERAL PUBLIC LICENSE\nVersion 2, June 1991\n\n"
                                "The full text is published at https://www.gnu.org/licenses/old-licenses/gpl-2.0.html");
    return text;
}

QString ffmpegNotice(const QString& statement, const QString& sourceUrl)
{
    const QString shortName = shortLicenseName(statement);
    const bool lesser = shortName.startsWith(QLatin1String("LGPL"));
    QString version = shortName.section(QLatin1Char('v'), 1);
    if (version.endsWith(QLatin1String(".0")))
        version.chop(2);
    QString text = QStringLiteral("FFmpeg is free software, licensed in this build under the %1 (\"%2\").\n\n")
                       .arg(lesser ? QStringLiteral("GNU Lesser General Public License")
                                   : QStringLiteral("GNU General Public License"),
                            statement);
    text += QStringLiteral("This program uses the FFmpeg libraries libavcodec, libavformat, libavutil, libswscale and "
                           "libswresample of the operating system's FFmpeg build.\n\n");
    text += QStringLiteral("FFmpeg's licence terms are published at https://ffmpeg.org/legal.html\n\n");
    text += lesser ? lgplText(QStringLiteral("FFmpeg"), version.isEmpty() ? QStringLiteral("2.1") : version, sourceUrl)
                   : gplText(QStringLiteral("FFmpeg"), version.isEmpty() ? QStringLiteral("2") : version, sourceUrl);
    return text;
}

} // namespace

QString shortLicenseName(const QString& statement)
{
    static const QRegularExpression pattern(QStringLiteral("^(L?GPL) version ([0-9.]+)"));
    const auto match = pattern.match(statement);
    if (!match.hasMatch())
        return statement;
    QString version = match.captured(2);
    if (!version.contains(QLatin1Char('.')))
        version += QStringLiteral(".0");
    return match.captured(1) + QStringLiteral(" v") + version;
}

QColor licenseColor(const QString& license)
{
    using platform::ui::SystemColors;
    if (license == QLatin1String("LGPL v3.0") || license == QLatin1String("LGPL v2.1"))
        return SystemColors::orange();
    if (license == QLatin1String("BSD") || license == QLatin1String("BSD-2-Clause"))
        return SystemColors::blue();
    if (license == QLatin1String("MIT"))
        return SystemColors::green();
    return SystemColors::gray();
}

std::vector<LicenseEntry> openSourceNotices()
{
    const QString ffmpegSource = QStringLiteral("https://sources.debian.org/src/ffmpeg/");
    const QString ffmpegStatement = QString::fromUtf8(avcodec_license());
    const QString qtSource = QStringLiteral("https://sources.debian.org/src/qt6-base/");
    const QString plistSource = QStringLiteral("https://sources.debian.org/src/libplist/");
    const QString heifSource = QStringLiteral("https://sources.debian.org/src/libheif/");
    const QString exivSource = QStringLiteral("https://sources.debian.org/src/exiv2/");
    return {
        {QStringLiteral("FFmpeg"), QString::fromUtf8(av_version_info()), shortLicenseName(ffmpegStatement),
         QStringLiteral("A complete, cross-platform solution to record, convert and stream audio and video."),
         QStringLiteral("https://ffmpeg.org/"), ffmpegSource, ffmpegNotice(ffmpegStatement, ffmpegSource)},
        {QStringLiteral("Qt"), QString::fromUtf8(qVersion()), QStringLiteral("LGPL v3.0"),
         QStringLiteral("The cross-platform application framework that draws the windows and controls."),
         QStringLiteral("https://www.qt.io/"), qtSource, lgplText(QStringLiteral("Qt"), QStringLiteral("3"), qtSource)},
        {QStringLiteral("QCoro"), std::nullopt, QStringLiteral("MIT"),
         QStringLiteral("C++ coroutine support for Qt."), QStringLiteral("https://github.com/qcoro/qcoro"),
         std::nullopt, QString::fromUtf8(kMitText)},
        {QStringLiteral("SDL2"), std::nullopt, QStringLiteral("zlib"),
         QStringLiteral("Simple DirectMedia Layer, the audio output."), QStringLiteral("https://www.libsdl.org/"),
         std::nullopt, QString::fromUtf8(kZlibText)},
        {QStringLiteral("spdlog"), std::nullopt, QStringLiteral("MIT"), QStringLiteral("Fast C++ logging library."),
         QStringLiteral("https://github.com/gabime/spdlog"), std::nullopt, QString::fromUtf8(kMitText)},
        {QStringLiteral("{fmt}"), std::nullopt, QStringLiteral("MIT"),
         QStringLiteral("A modern formatting library."), QStringLiteral("https://fmt.dev/"), std::nullopt,
         QString::fromUtf8(kMitText)},
        {QStringLiteral("JSON for Modern C++"), std::nullopt, QStringLiteral("MIT"),
         QStringLiteral("JSON reading and writing for the media cache."), QStringLiteral("https://github.com/nlohmann/json"),
         std::nullopt, QString::fromUtf8(kMitText)},
        {QStringLiteral("libplist"), std::nullopt, QStringLiteral("LGPL v2.1"),
         QStringLiteral("Property list reading and writing."), QStringLiteral("https://github.com/libimobiledevice/libplist"),
         plistSource, lgplText(QStringLiteral("libplist"), QStringLiteral("2.1"), plistSource)},
        {QStringLiteral("libuuid"), std::nullopt, QStringLiteral("BSD"),
         QStringLiteral("Universally unique identifiers, from util-linux."),
         QStringLiteral("https://github.com/util-linux/util-linux"), std::nullopt, QString::fromUtf8(kBsd3Text)},
        {QStringLiteral("Exiv2"), std::nullopt, QStringLiteral("GPL v2.0"),
         QStringLiteral("Image metadata: EXIF and colour profiles of still images."), QStringLiteral("https://exiv2.org/"),
         exivSource, gplText(QStringLiteral("Exiv2"), QStringLiteral("2"), exivSource)},
        {QStringLiteral("libheif"), std::nullopt, QStringLiteral("LGPL v3.0"),
         QStringLiteral("HEIF and HEIC still images."), QStringLiteral("https://github.com/strukturag/libheif"), heifSource,
         lgplText(QStringLiteral("libheif"), QStringLiteral("3"), heifSource)},
    };
}

QString noticesFooterLine(const std::vector<LicenseEntry>& entries)
{
    QStringList families;
    for (const auto& entry : entries) {
        QString family = entry.license.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('-'), 0, 0);
        if (!families.contains(family))
            families << family;
    }
    QString list;
    for (qsizetype i = 0; i < families.size(); ++i) {
        if (i > 0)
            list += i + 1 == families.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        list += families[i];
    }
    return QStringLiteral("This software uses libraries licensed under %1 licenses.").arg(list);
}

} // namespace LumivexFeature
