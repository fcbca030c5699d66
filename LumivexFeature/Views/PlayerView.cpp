#include "LumivexFeature/Views/PlayerView.h"

#include <QVBoxLayout>

#include "LumivexFeature/Engine/MediaPlayerEngine.h"

namespace LumivexFeature {

PlayerView::PlayerView(const std::shared_ptr<MediaPlayerEngine>& engine, QWidget* parent, platform::TimerFactory& timers)
    : QWidget(parent)
    , engine_(engine)
    , metalView_(new MetalView(this, timers))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(metalView_);
    updateEngine();
}

void PlayerView::updateEngine()
{
    auto engine = engine_.lock();
    if (!engine)
        return;
    engine->setMetalView(metalView_->renderView());
    engine->displayFirstFrame();
}

} // namespace LumivexFeature
