/*
 * Connects one content widget with the AppState of its window in both directions. An event filter
 * on the widget turns key presses and file drops into playback, volume and load calls, while
 * signals from the media state refresh the window title and the error alert. The object is a child
 * of the content and ends with it; the AppState is held by reference and must live longer. The
 * alert and the stored error are kept in step: clearing the error closes the alert, and finishing
 * the alert clears the error.
 */
#include "LumivexFeature/Views/WindowInput.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QWidget>

#include <cstdio>

#include "LumivexFeature/Models/AppState.h"
#include "LumivexFeature/Theme/Theme.h"
#include "LumivexFeature/Views/ApplicationRequests.h"
#include "LumivexFeature/Views/DropAcceptance.h"
#include "Platform/Foundation/PrintLine.h"
#include "QVRMediaHolder/Core/MediaHolder.h"

namespace LumivexFeature {

// `content` must not be null, as it is used straight away; an empty presenter is replaced by the
// default message box.
WindowInput::WindowInput(AppState& appState, QWidget* content, AlertPresenter presenter)
    : QObject(content)
    , appState_(appState)
    , content_(content)
    , presenter_(presenter ? std::move(presenter) : AlertPresenter(&WindowInput::defaultAlertPresenter))
{
    content_->setFocusPolicy(Qt::StrongFocus);
    content_->setAttribute(Qt::WA_MacShowFocusRect, false);
    content_->setAcceptDrops(true);
    // A child widget does not paint its palette's window colour by itself; this flag makes the
    // background set below visible.
    content_->setAutoFillBackground(true);
    QPalette pal = content_->palette();
    pal.setColor(QPalette::Window, Theme::Colors::background());
    content_->setPalette(pal);
    content_->installEventFilter(this);

    auto& media = appState_.media();
    connect(&media, &MediaState::errorChanged, this, &WindowInput::updateAlert);
    for (auto signal : {&MediaState::currentHolderChanged, &MediaState::currentURLChanged,
                        &MediaState::isUsingFFmpegChanged}) {
        connect(&media, signal, this, &WindowInput::updateTitle);
    }
    // The signals report later changes only, so a name or error already present is picked up here.
    updateTitle();
    updateAlert();
}

WindowInput::~WindowInput()
{
    // The default box belongs to the window, not to this object, so it would otherwise stay
    // behind. The QPointer is null if the box has already deleted itself.
    if (alert_)
        alert_->deleteLater();
}

WindowInput* WindowInput::apply(AppState& appState, QWidget* content, AlertPresenter presenter)
{
    return new WindowInput(appState, content, std::move(presenter));
}

QMessageBox* WindowInput::defaultAlertPresenter(QWidget* parent, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, message, QMessageBox::Ok, parent ? parent->window() : nullptr);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    // open() returns at once, unlike exec(), so the caller goes on while the box blocks only its
    // own window.
    box->open();
    return box;
}

QString WindowInput::title() const
{
    // A missing or empty file name falls through to the next source, so the title is never blank.
    if (const auto& holder = appState_.currentHolder()) {
        if (const auto& name = holder->descriptor().fileName(); name && !name->empty())
            return QString::fromStdString(*name);
    }
    // A file on the FFmpeg road has no media item; its URL names it.
    const auto& media = appState_.media();
    if (media.isUsingFFmpeg() && media.currentURL()) {
        const std::string name = media.currentURL()->lastPathComponent();
        if (!name.empty())
            return QString::fromStdString(name);
    }
    return QStringLiteral("Lumivex");
}

void WindowInput::updateTitle()
{
    content_->window()->setWindowTitle(title());
}

void WindowInput::updateAlert()
{
    const auto& error = appState_.error();
    if (!error) {
        if (alert_) {
            // Closing the box emits finished. Forgetting and disconnecting it first keeps the
            // handler below from running for an error that is already cleared.
            QMessageBox* box = alert_;
            alert_ = nullptr;
            box->disconnect(this);
            box->close();
        }
        return;
    }
    const QString message = QString::fromStdString(error->localizedDescription());
    // A further error replaces the text of the open alert instead of stacking a second one.
    if (alert_) {
        alert_->setText(message);
        return;
    }
    QMessageBox* box = presenter_(content_, QStringLiteral("Error"), message);
    alert_ = box;
    if (box) {
        // However the alert ends ("OK", Escape, closing it), the error is dismissed.
        connect(box, &QDialog::finished, this, [this, box] {
            // A box that is no longer the current alert must not clear a newer error. alert_ is
            // reset before setError(), so an updateAlert() triggered by it finds no box to close.
            if (alert_ == box) {
                alert_ = nullptr;
                appState_.setError(std::nullopt);
            }
        });
    }
}

void WindowInput::setDropTargeted(bool targeted)
{
    if (dropTargetedChanged)
        dropTargetedChanged(targeted);
}

bool WindowInput::handleKeyPress(QKeyEvent& event)
{
    if (!appState_.isReadyForPlayback())
        return false;
    switch (event.key()) {
    case Qt::Key_Left:
        appState_.seekBackward(5);
        return true;
    case Qt::Key_Right:
        appState_.seekForward(5);
        return true;
    case Qt::Key_Up:
        appState_.volumeUp();
        return true;
    case Qt::Key_Down:
        appState_.volumeDown();
        return true;
    default:
        break;
    }
    // Letters and signs are matched by the text they produce, so they follow the keyboard layout,
    // and a capital "M" does not match.
    const QString text = event.text();
    if (text == QLatin1String("m")) {
        // Holding "m" would flip the sound on and off with every repeat.
        if (!event.isAutoRepeat())
            appState_.toggleMute();
        return true;
    }
    if (text == QLatin1String(",")) {
        appState_.seekBackwardOneFrame();
        return true;
    }
    if (text == QLatin1String(".")) {
        appState_.seekForwardOneFrame();
        return true;
    }
    return false;
}

bool WindowInput::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != content_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress:
        // Returning false lets an unhandled key go on to the content widget as usual.
        return handleKeyPress(static_cast<QKeyEvent&>(*event));
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        if (acceptedDropURL(drag->mimeData())) {
            drag->acceptProposedAction();
            setDropTargeted(true);
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        setDropTargeted(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Qt sends no DragLeave after a drop, so the hover state has to end here, whether or not
        // the file is accepted.
        setDropTargeted(false);
        const auto url = acceptedDropURL(drop->mimeData());
        if (!url) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        platform::printLine("handleFileDrop: Dropped file URL = " + url->path());
        postAddToRecentFiles(*url);
        // The load runs on by itself; its failure becomes the window's error.
        appState_.loadMedia(*url);
        return true;
    }
    case QEvent::ParentChange:
    case QEvent::Show:
        // The content may be placed in its window only after construction, or moved to another
        // one; window() then gives a new widget that still needs the title. The event itself is
        // passed on.
        updateTitle();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace LumivexFeature
