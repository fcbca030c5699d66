#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include <QImage>
#include <QRectF>
#include <QWidget>

#include "Platform/Foundation/Executor.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace platform::ui {
class Spinner;
}

namespace LumivexFeature {

// The main area of a window showing a still image: the picture fitted to the
// area with its aspect ratio kept, a spinner while it loads, and a notice when
// it cannot be loaded. The file is read on a worker thread; each load is
// numbered, and only the result of the newest load is taken, so a slow read
// of an earlier file never replaces a newer one. A load no longer wanted (a
// newer one started, or the view went) is told to stop, so its decode ends
// early and lets go of its memory.
class ImageDisplayView : public QWidget {
    Q_OBJECT
public:
    enum class Phase { loading, shown, failed };
    Q_ENUM(Phase)

    // Reads the holder's picture; blocking, called on a worker thread. The
    // token is stopped once the picture is no longer wanted.
    using Loader = std::function<std::optional<QImage>(const QVRMediaHolder::MediaHolder&, std::stop_token)>;

    static constexpr double spinnerScale = 1.5;

    // `loader` defaults to loadStillImage; results come back through
    // `mainExecutor` (the application's main thread by default).
    explicit ImageDisplayView(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder = nullptr,
                              Loader loader = {}, platform::Executor* mainExecutor = nullptr,
                              QWidget* parent = nullptr);
    ~ImageDisplayView() override;

    const std::shared_ptr<const QVRMediaHolder::MediaHolder>& holder() const { return holder_; }
    // A holder of another identity (or none after one) loads again.
    void setHolder(std::shared_ptr<const QVRMediaHolder::MediaHolder> holder);

    Phase phase() const;
    bool isLoading() const { return isLoading_; }
    const QImage& image() const { return image_; }
    // Loads started so far.
    std::uint64_t loadCount() const { return generation_; }

    // The largest rectangle of the image's aspect ratio inside `area`, centred.
    static QRectF aspectFitRect(const QSizeF& imageSize, const QRectF& area);

Q_SIGNALS:
    void phaseChanged(LumivexFeature::ImageDisplayView::Phase phase);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startLoad();
    void finishLoad(std::uint64_t generation, std::optional<QImage> image);
    void layoutSpinner();
    void updateSpinner();

    std::shared_ptr<const QVRMediaHolder::MediaHolder> holder_;
    Loader loader_;
    platform::Executor* mainExecutor_;
    // Results posted from workers check this token on the main thread.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::uint64_t generation_ = 0;
    // Stops the newest load's read.
    std::stop_source loadStop_;
    QImage image_;
    bool isLoading_ = true;
    QImage scaled_;
    platform::ui::Spinner* spinner_ = nullptr;
};

} // namespace LumivexFeature
