// Repaint cost of the waveform canvas for a long file: a three-hour waveform
// at 100 pairs per second (about a million pairs) in a 1200-point canvas.
// The canvas reduces the pairs to one bar per device-pixel column and keeps
// the reduction between repaints; the references draw every pair on its own
// and rebuild the reduction on every repaint. Compare the lines of one run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "QVRAudioWaveform/Theme/WaveformTheme.h"
#include "QVRAudioWaveform/Views/WaveformCanvas.h"

namespace {

using QVRAudioWaveform::WaveformCanvas;
using QVRAudioWaveform::WaveformTheme;
using QVRMediaHolder::WaveformData;

constexpr int canvasWidth = 1200;
constexpr int canvasHeight = 120;

std::shared_ptr<const WaveformData> longWaveform(std::size_t count)
{
    std::mt19937 random(42);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::vector<float> mins(count), maxs(count);
    for (std::size_t i = 0; i < count; ++i) {
        mins[i] = -level(random);
        maxs[i] = level(random);
    }
    return std::make_shared<const WaveformData>(100, std::move(mins), std::move(maxs), 2, platform::Date(0));
}

const std::shared_ptr<const WaveformData>& data(std::size_t count)
{
    static std::shared_ptr<const WaveformData> cached;
    if (!cached || static_cast<std::size_t>(cached->count()) != count)
        cached = longWaveform(count);
    return cached;
}

QImage target()
{
    QImage image(canvasWidth, canvasHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// A repaint while playing: the playhead moves, the data and size stay.
void BM_CanvasRepaint(benchmark::State& state)
{
    const auto waveform = data(static_cast<std::size_t>(state.range(0)));
    WaveformCanvas canvas(waveform, 0.0, 10800.0, true, WaveformTheme::professional(), nullptr, nullptr, nullptr);
    canvas.resize(canvasWidth, canvasHeight);
    QImage image = target();
    canvas.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    double position = 0;
    for (auto _ : state) {
        position = std::fmod(position + 0.000123, 1.0);
        canvas.setPlayheadPosition(position);
        canvas.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        benchmark::DoNotOptimize(image.constBits());
    }
}

// The first repaint after new data or a resize: the reduction is built.
void BM_CanvasFirstRepaint(benchmark::State& state)
{
    const auto waveform = data(static_cast<std::size_t>(state.range(0)));
    WaveformCanvas canvas(waveform, 0.4, 10800.0, true, WaveformTheme::professional(), nullptr, nullptr, nullptr);
    canvas.resize(canvasWidth, canvasHeight);
    QImage image = target();
    for (auto _ : state) {
        canvas.setWaveformData(waveform);
        canvas.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Reference: every pair stroked as its own line into two paths, the way the
// bars are described, without any reduction.
void BM_ReferenceEveryPairPaths(benchmark::State& state)
{
    const auto waveform = data(static_cast<std::size_t>(state.range(0)));
    const WaveformTheme theme = WaveformTheme::professional();
    QImage image = target();
    const std::int64_t n = waveform->count();
    const double w = canvasWidth, h = canvasHeight;
    const double step = w / static_cast<double>(n);
    const double centre = h * 0.5, amplitude = centre * 0.85;
    const std::int64_t played = n * 4 / 10;
    for (auto _ : state) {
        QPainter painter(&image);
        QPainterPath playedPath, unplayedPath;
        for (std::int64_t i = 0; i < n; ++i) {
            const auto pair = (*waveform)[i];
            const double v = std::max(std::fabs(pair.min), std::fabs(pair.max));
            const double x = step * 0.5 + step * static_cast<double>(i);
            QPainterPath& path = i < played ? playedPath : unplayedPath;
            path.moveTo(x, centre - amplitude * v);
            path.lineTo(x, centre + amplitude * v);
        }
        QPen pen(theme.colors.played, std::max(step - 1, 1.0));
        pen.setCapStyle(Qt::FlatCap);
        painter.strokePath(playedPath, pen);
        pen.setColor(theme.colors.unplayed);
        painter.strokePath(unplayedPath, pen);
        benchmark::DoNotOptimize(image.constBits());
    }
}

// Reference: every pair filled as its own rectangle (no paths).
void BM_ReferenceEveryPairRects(benchmark::State& state)
{
    const auto waveform = data(static_cast<std::size_t>(state.range(0)));
    const WaveformTheme theme = WaveformTheme::professional();
    QImage image = target();
    const std::int64_t n = waveform->count();
    const double w = canvasWidth, h = canvasHeight;
    const double step = w / static_cast<double>(n);
    const double lineWidth = std::max(step - 1, 1.0);
    const double centre = h * 0.5, amplitude = centre * 0.85;
    const std::int64_t played = n * 4 / 10;
    for (auto _ : state) {
        QPainter painter(&image);
        painter.setPen(Qt::NoPen);
        for (std::int64_t i = 0; i < n; ++i) {
            const auto pair = (*waveform)[i];
            const double v = std::max(std::fabs(pair.min), std::fabs(pair.max));
            const double x = step * 0.5 + step * static_cast<double>(i);
            painter.fillRect(QRectF(x - lineWidth / 2, centre - amplitude * v, lineWidth, 2 * amplitude * v),
                             i < played ? theme.colors.played : theme.colors.unplayed);
        }
        benchmark::DoNotOptimize(image.constBits());
    }
}

constexpr std::int64_t millionPairs = 1'080'000; // three hours at 100 pairs per second

BENCHMARK(BM_CanvasRepaint)->Arg(10'000)->Arg(millionPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanvasFirstRepaint)->Arg(10'000)->Arg(millionPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceEveryPairRects)->Arg(10'000)->Arg(millionPairs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceEveryPairPaths)->Arg(10'000)->Arg(millionPairs)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
