#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QKeyEvent;
#include <QMessageBox>
class QWidget;

namespace LumivexFeature {

class AppState;

// The input of one player window, applied by the window content to itself:
// the content takes keyboard focus (without a focus ring) and paints the
// window background; it accepts a drop whose first URL is a local file and
// opens it in this window; seven keys drive transport and volume while the
// window is ready for playback (otherwise they pass on); the window's error
// shows as an "Error" alert whose "OK" clears it; the window title names the
// open file.
class WindowInput final : public QObject {
    Q_OBJECT
public:
    // Shows an alert: title, message, and what its "OK" does. Returns the
    // dialog shown (the default is a window-modal message box).
    using AlertPresenter =
        std::function<QMessageBox*(QWidget* parent, const QString& title, const QString& message)>;

    WindowInput(AppState& appState, QWidget* content, AlertPresenter presenter = {});
    ~WindowInput() override;

    // Installs the input on `content`; the returned object is owned by it.
    static WindowInput* apply(AppState& appState, QWidget* content, AlertPresenter presenter = {});

    // Called with true while a file drag hovers over the content, false when it leaves or drops.
    std::function<void(bool)> dropTargetedChanged;

    // The title the window shows: the open file's name, else "Lumivex".
    QString title() const;
    // The alert currently shown for the window's error, if any.
    QMessageBox* presentedAlert() const { return alert_; }

    // A key press: true when it was handled (the window is ready and the key is one of ours).
    bool handleKeyPress(QKeyEvent& event);

    static QMessageBox* defaultAlertPresenter(QWidget* parent, const QString& title, const QString& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setDropTargeted(bool targeted);
    void updateAlert();
    void updateTitle();

    AppState& appState_;
    QWidget* content_;
    AlertPresenter presenter_;
    QPointer<QMessageBox> alert_;
};

} // namespace LumivexFeature
