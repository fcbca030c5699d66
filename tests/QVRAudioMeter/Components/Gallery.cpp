// Renders every symbol, every text style, the meter components and both meter
// panels fed by a synthetic signal to PNG files, for looking at by eye:
//   lumivex_ui_gallery <output folder>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "LumivexFeature/Theme/Theme.h"
#include "Platform/Audio/PCMBuffer.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Appearance.h"
#include "Platform/UI/DoubleSlider.h"
#include "Platform/UI/Spinner.h"
#include "Platform/UI/Symbol.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"
#include "Platform/UI/ThinProgressBar.h"
#include "Platform/UI/WidgetTesting.h"
#include "QVRAudioMeter/Components/QVRClipIndicator.h"
#include "QVRAudioMeter/Components/QVRCorrelationMeter.h"
#include "QVRAudioMeter/Components/QVRLUFSDisplay.h"
#include "QVRAudioMeter/Components/QVRMeterScale.h"
#include "QVRAudioMeter/Components/QVRSegmentMeter.h"
#include "QVRAudioMeter/Processing/AudioMeterProcessor.h"
#include "QVRAudioMeter/QVRAudioInterface.h"
#include "QVRAudioMeter/QVRDozAudioInterface.h"

namespace {

using namespace QVRAudioMeter;
using platform::ui::SystemColors;
namespace ui = platform::ui;

// QImage::save() gets no format here, so the suffix of `name` picks it; every caller must pass a
// name ending in .png. The written path goes to stdout and a failure to stderr, so the output can
// be read as a list of the files made.
bool save(const QImage& image, const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// One row per name in ui::Symbol::names(), so a new symbol appears without a change here. The
// height follows the count: 10 names give 40 * 10 + 10 = 410 pixels, which leaves 5 above the
// first row and 5 below the last.
QImage symbolsSheet()
{
    const QStringList& names = ui::Symbol::names();
    const int rowHeight = 40;
    QImage image(520, rowHeight * static_cast<int>(names.size()) + 10, QImage::Format_ARGB32);
    image.fill(SystemColors::windowBackground());
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(ui::font(ui::TextStyle::body));
    for (int i = 0; i < names.size(); ++i) {
        const ui::Symbol symbol(names[i]);
        const int y = 5 + i * rowHeight;
        symbol.paint(p, QRectF(10, y + 8, 16, 16), SystemColors::label());
        symbol.paint(p, QRectF(40, y + 2, 32, 32), SystemColors::label());
        symbol.paint(p, QRectF(84, y + 2, 32, 32), SystemColors::blue());
        p.setPen(SystemColors::label());
        p.drawText(QRectF(130, y, 380, rowHeight), Qt::AlignVCenter, names[i]);
    }
    return image;
}

QImage textStylesSheet()
{
    // The sizes in these captions are plain text, not read from the fonts. When a text style
    // changes, its caption has to be changed by hand.
    const struct {
        ui::TextStyle style;
        const char* name;
    } styles[] = {{ui::TextStyle::largeTitle, "largeTitle 26"}, {ui::TextStyle::title, "title 22"},
                  {ui::TextStyle::title2, "title2 17"},         {ui::TextStyle::title3, "title3 15"},
                  {ui::TextStyle::headline, "headline 13 bold"}, {ui::TextStyle::body, "body 13"},
                  {ui::TextStyle::callout, "callout 12"},       {ui::TextStyle::subheadline, "subheadline 11"},
                  {ui::TextStyle::footnote, "footnote 10"},     {ui::TextStyle::caption, "caption 10"},
                  {ui::TextStyle::caption2, "caption2 10 medium"}};
    QImage image(560, 420, QImage::Format_ARGB32);
    image.fill(SystemColors::windowBackground());
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    double y = 10;
    for (const auto& s : styles) {
        const QFont f = ui::font(s.style);
        p.setFont(f);
        p.setPen(SystemColors::label());
        // Each row is as high as its own font, so large and small styles stack without
        // overlapping. The image height is fixed, though, and has to grow if many styles are
        // added.
        const double h = QFontMetricsF(f).height();
        // QFontInfo names the family that was really found, not the one asked for, so a
        // substituted font shows up in the picture.
        p.drawText(QRectF(10, y, 540, h), Qt::AlignVCenter,
                   QStringLiteral("%1 — %2 · 0123456789").arg(QString::fromLatin1(s.name), QFontInfo(f).family()));
        y += h + 6;
    }
    const QFont mono = ui::systemFont(13, QFont::Normal, ui::FontDesign::monospaced);
    p.setFont(mono);
    p.setPen(SystemColors::secondaryLabel());
    p.drawText(QRectF(10, y, 540, 20), Qt::AlignVCenter,
               QStringLiteral("monospaced 13 — %1 · -12.3 +0.0 00:01:02:03").arg(QFontInfo(mono).family()));
    y += 30;
    // The system colours as swatches.
    const QColor colors[] = {SystemColors::red(),  SystemColors::orange(), SystemColors::yellow(),
                             SystemColors::green(), SystemColors::cyan(),  SystemColors::blue(),
                             SystemColors::purple(), SystemColors::pink(), SystemColors::gray(),
                             SystemColors::link(), SystemColors::label(),  SystemColors::secondaryLabel()};
    double x = 10;
    for (const QColor& c : colors) {
        p.fillRect(QRectF(x, y, 36, 24), c);
        x += 44;
    }
    return image;
}

// Theme palette swatches and the small shared controls.
QImage themeAndControlsSheet()
{
    namespace C = LumivexFeature::Theme::Colors;
    const QColor palette[] = {C::background(),     C::secondaryBackground(), C::tertiaryBackground(),
                              C::controlBackground(), C::controlForeground(), C::controlAccent(),
                              C::waveformPlayed(), C::waveformUnplayed(),    C::waveformPlayhead(),
                              C::primaryText(),    C::secondaryText(),       C::hdrBadge(),
                              C::errorText()};
    // The width holds the thirteen swatches: the last starts at 10 + 12 * 44 = 538 and ends at
    // 574. A fourteenth would end at 618 and be cut off.
    QImage image(600, 160, QImage::Format_ARGB32);
    image.fill(QColor(0x40, 0x40, 0x40));
    QPainter p(&image);
    double x = 10;
    for (const QColor& c : palette) {
        p.fillRect(QRectF(x, 10, 36, 36), c);
        x += 44;
    }
    // This is a static setting, made before the spinner is drawn, so the picture does not depend
    // on the moment it is rendered.
    ui::Spinner::setFrozenPhaseForTesting(3);
    ui::Spinner spinner;
    // The three controls are centred on one line, y = 76: 60 + 32 / 2 for the spinner, 74 + 4 / 2
    // for the bar and 68 + 16 / 2 for the slider.
    p.drawImage(10, 60, ui::testing::render(spinner, {32, 32}));
    ui::ThinProgressBar bar;
    bar.setTint(C::waveformPlayed());
    bar.setValue(0.4);
    p.drawImage(60, 74, ui::testing::render(bar, {200, 4}));
    ui::DoubleSlider slider;
    slider.setValue(0.7);
    p.drawImage(280, 68, ui::testing::render(slider, {200, 16}));
    return image;
}

// The rate must stay equal to the 48000 in fill() and in panelsSheet(), or the tones and times no
// longer fit. The frame length is set to the full capacity because fill() writes only as many
// samples as frameLength() reports.
std::unique_ptr<platform::audio::PCMBuffer> makeBuffer(int frames)
{
    auto format = platform::audio::AudioFormat::make(platform::audio::CommonFormat::pcmFormatFloat32, 48000, 2, false);
    auto buffer = platform::audio::PCMBuffer::make(*format, static_cast<std::uint32_t>(frames));
    buffer->setFrameLength(static_cast<std::uint32_t>(frames));
    return buffer;
}

// A stereo test signal: a 1 kHz tone on the left and a slightly delayed,
// quieter copy with a 300 Hz part on the right, rising in level over time;
// its last second drives the left channel into clipping.
void fill(platform::audio::PCMBuffer& buffer, double startSeconds, double totalSeconds)
{
    float* const* ch = buffer.floatChannelData();
    for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
        // Time runs on from `startSeconds`, so consecutive buffers join without a jump in phase,
        // provided the caller advances by exactly one buffer length.
        const double t = startSeconds + i / 48000.0;
        // The level climbs evenly in dB from -40 at the start to 0 one second before the end, then
        // stays there. With a total of 8, t = 3.5 gives -20 dB, a factor of 0.1. `totalSeconds`
        // must be greater than 1 because of the division.
        const double ramp = std::pow(10.0, (-40 + 40 * std::min(1.0, t / (totalSeconds - 1))) / 20);
        // In the last second the left peak is 1.4, about +2.9 dB. That is below the 1.5 limit, so
        // the sine keeps its shape.
        const double overdrive = t > totalSeconds - 1 ? 1.4 : 1.0;
        ch[0][i] = static_cast<float>(std::clamp(ramp * overdrive * std::sin(2 * M_PI * 1000 * t), -1.5, 1.5));
        // The delay of 0.2 ms is a fifth of a 1 kHz cycle, so the channels are related but not
        // identical. The peak cannot exceed 0.5 + 0.2 = 0.7, so only the left channel clips.
        ch[1][i] = static_cast<float>(0.5 * ramp * std::sin(2 * M_PI * 1000 * (t - 0.0002)) +
                                      0.2 * ramp * std::sin(2 * M_PI * 300 * t));
    }
}

// Plays one continuous signal through a single processor and takes a picture of both panels at
// four moments. Besides returning the combined sheet it writes two single panels into `dir`.
QImage panelsSheet(const QDir& dir)
{
    // The clock is moved by hand in step with the signal, since the loop runs through the eight
    // seconds far faster than real time.
    platform::ManualClock clock(0);
    AudioMeterProcessor processor(48000, clock);
    QVRDozAudioBindings bindings;
    QVRAudioBindings simpleBindings;
    bindings.setVolumeLevel(-6.5f);
    simpleBindings.setVolumeLevel(-6.5f);

    const double total = 8;
    // These must ascend and stay below `total`, because the loop only moves forward and ends after
    // the last one. The left tone peaks at about -34, -17 and -3 dB at the first three; the fourth
    // falls in the overdriven second.
    const double moments[] = {1.0, 4.0, 6.5, 7.9};
    std::vector<QImage> frames;
    auto buffer = makeBuffer(1024);
    double t = 0;
    std::size_t next = 0;
    while (next < std::size(moments)) {
        fill(*buffer, t, total);
        // Every buffer is processed, also those between the moments, so readings that depend on
        // earlier signal have their full history. The clock still shows the buffer's start time
        // here and moves on afterwards.
        const MeterReadings r = processor.process(*buffer);
        t += 1024 / 48000.0;
        clock.set(t);
        // A buffer lasts about 21.3 ms, so a picture is taken at the first buffer end at or past
        // its moment: for 1.0 that is after 47 buffers, at about 1.003 s.
        if (t < moments[next])
            continue;
        bindings.setReadings(r);
        // The moments also vary the state: the second shows the VU mode and the third the muted
        // panel.
        bindings.setIsMuted(next == 2);
        simpleBindings.setLeftRightVolumePercents(
            {r.left.levelPercent(MeterScale::extended, MeterMode::peak),
             r.right.levelPercent(MeterScale::extended, MeterMode::peak)});
        QVRDozAudioInterface panel(&bindings, next == 1 ? MeterMode::vu : MeterMode::peak, MeterScale::extended,
                                   MeterColors::ebu(), -14, true, true, true);
        // The full panel goes in before the simple one, so even indexes are 70 wide and odd ones
        // 45. The spacing and the two saved pictures below rely on this order.
        frames.push_back(ui::testing::render(panel, {70, 420}));
        QVRAudioInterface simple(&simpleBindings);
        frames.push_back(ui::testing::render(simple, {45, 420}));
        ++next;
    }
    QImage sheet(40 + static_cast<int>(frames.size()) * 90, 440, QImage::Format_ARGB32);
    sheet.fill(SystemColors::windowBackground());
    QPainter p(&sheet);
    int x = 10;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        p.drawImage(x, 10, frames[i]);
        // A step of 80 leaves 10 pixels between the two panels of one moment; a step of 100 leaves
        // 55 before the next moment.
        x += (i % 2 == 0) ? 80 : 100;
    }
    p.end();
    save(frames.front(), dir, QStringLiteral("panel-quiet.png"));
    // The last entry is the simple panel, so the one before it is the full panel at 7.9 s.
    save(frames[frames.size() - 2], dir, QStringLiteral("panel-clipping.png"));
    return sheet;
}

// Lays the components out in columns: `x` moves right after each group and `y` runs down within
// one. Widening a component means adjusting the step that follows it.
QImage componentsSheet()
{
    QImage sheet(520, 260, QImage::Format_ARGB32);
    sheet.fill(QColor(0x26, 0x26, 0x2A));
    QPainter p(&sheet);
    int x = 10;
    const float levels[] = {-60, -30, -8, -1, 3, 9};
    for (float level : levels) {
        QVRSegmentMeter meter(SegmentMeterConfig{24, 8, 1, MeterScale::extended, MeterColors::ebu()});
        // The hold lies 2.5 dB above the level and the RMS value 8 dB below it; only the last
        // level, 9, also shows the clip cap.
        meter.setValues({level, level + 2.5f, level - 8, level > 8});
        p.drawImage(x, 10, ui::testing::render(meter, {8, 200}));
        x += 16;
    }
    QVRCompactMeterScale compact(MeterScale::extended, 12, 6);
    p.drawImage(x, 10, ui::testing::render(compact, {12, 200}));
    x += 20;
    QVRMeterScale full(MeterScale::ebu, 30, 7, true, 6, 3);
    p.drawImage(x, 10, ui::testing::render(full, {30, 200}));
    x += 40;
    int y = 10;
    // Covers the lamp's looks: black, dim red after earlier clips, and bright red while clipping.
    // The count of 1200 is shown as "999+".
    const std::pair<bool, std::int64_t> clips[] = {{false, 0}, {false, 3}, {true, 0}, {false, 1200}};
    for (const auto& [clipping, count] : clips) {
        QVRClipIndicator clip(38, 14, true);
        clip.setState(clipping, count);
        p.drawImage(x, y, ui::testing::render(clip, {38, 26}));
        y += 34;
    }
    x += 50;
    y = 10;
    // 0.49 lies just under 0.5, where yellow turns to green, and -0.5 is the lowest value that is
    // still orange.
    for (float c : {-1.0f, -0.5f, 0.0f, 0.49f, 1.0f}) {
        QVRCorrelationMeter meter(50, 6, true);
        meter.setCorrelation(c);
        p.drawImage(x, y, ui::testing::render(meter, meter.sizeHint()));
        y += 26;
    }
    QVRVerticalCorrelationMeter vertical(6, 100, true);
    vertical.setCorrelation(0.7f);
    p.drawImage(x, y + 4, ui::testing::render(vertical, vertical.sizeHint()));
    x += 70;
    y = 10;
    // Against the target of -14 these give red, orange, green, yellow and, for no measurement, a
    // gray "---".
    for (float v : {-11.9f, -13.9f, -15.0f, -40.0f, -INFINITY}) {
        QVRLUFSDisplay compactDisplay(-14, true);
        compactDisplay.setValues({v, v, v, 0});
        p.drawImage(x, y, ui::testing::render(compactDisplay, compactDisplay.sizeHint()));
        y += 30;
    }
    x += 50;
    QVRLUFSDisplay fullDisplay(-14, false);
    fullDisplay.setValues({-16.2f, -15.1f, -13.4f, 7.3f});
    p.drawImage(x, 10, ui::testing::render(fullDisplay, fullDisplay.sizeHint()));
    y = 140;
    // The range of 20 spans the bar's 100 pixels, so -14 sits in the middle, -9 lies 25 pixels to
    // the right and -24 at the left end. Not-a-number has no indicator.
    for (float v : {-14.0f, -9.0f, -24.0f, -NAN}) {
        QVRLUFSMeterBar bar(-14, 20, 100, 8);
        bar.setCurrentLUFS(v);
        p.drawImage(x, y, ui::testing::render(bar, {100, 8}));
        y += 14;
    }
    return sheet;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which chooses its platform plugin when constructed. Offscreen
    // lets the program run without a display; a value already set by the user is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform::ui::applyAppearance(app);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery"));
    // mkpath() also creates missing parent folders and succeeds when the folder already exists, so
    // a second run replaces the pictures.
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(dir.path()));
        return 1;
    }
    bool ok = save(symbolsSheet(), dir, QStringLiteral("symbols.png"));
    // `&=` does not short-circuit, so the remaining sheets are still drawn and saved after one has
    // failed, and the exit code becomes 1.
    ok &= save(textStylesSheet(), dir, QStringLiteral("text-styles.png"));
    ok &= save(themeAndControlsSheet(), dir, QStringLiteral("theme-and-controls.png"));
    ok &= save(componentsSheet(), dir, QStringLiteral("meter-components.png"));
    ok &= save(panelsSheet(dir), dir, QStringLiteral("panels.png"));
    return ok ? 0 : 1;
}
