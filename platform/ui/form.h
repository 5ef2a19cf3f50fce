#pragma once
// The form base: a top-level window built hidden from its layout, with the
// show / close / modal rules, placement and scaling of the desktop toolkit.
//
// A form's layout (.ui) carries these dynamic properties on the form itself:
//   BorderStyle   "bsSingle" (fixed size) or "bsSizeable"
//   BorderIcons   e.g. "biSystemMenu,biMinimize,biMaximize"
//   ClientWidth, ClientHeight   client size (fixed-border forms)
//   Width, Height               outer size (sizeable forms)
//   Position      "poScreenCenter" (centred at first showing) or "poDesigned"
//   Left, Top     outer top-left for "poDesigned"
//   ActiveControl objectName of the control focused at first activation
// and on any control: FontPixelSize, a font given by its character height.
#include <QMainWindow>
#include <QMargins>
#include <QPointer>

class QEventLoop;

namespace ui {

enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

// The window a modal window gives the keyboard back to when it closes: the
// one active when it opened. Right after one modal window closed none is
// active yet, so the next one, opened at once, returns to the same window.
QWidget *windowToReturnTo();
// Activates it through the window system; a hidden modal window may still
// be the platform's focus window, which makes a plain activateWindow() a no-op.
void returnTo(QWidget *window);

// Brings every shown modal window back from minimised and gives the
// innermost one the keyboard: the windows it blocks cannot take input, and
// a minimised modal window has no taskbar entry to come back from.
void bringBackModalWindows();

class TForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    QString caption() const { return windowTitle(); }
    void setCaption(const QString &text) { setWindowTitle(text); }

    void Show();
    void Close();
    void Hide() { hide(); }
    int ShowModal();
    bool showingModal() const { return modalLoop_ != nullptr; }
    int modalResult() const { return modalResult_; }
    void setModalResult(int result);

    // The client area: below the menu bar, inside the frame.
    QSize clientSize() const;
    bool centred() const { return centred_; }
    bool sizeable() const { return sizeable_; }

    // Every position and size in the form, and its client size, times
    // `factor` (rounded); used when the window font is not 13 pixels high.
    void scaleBy(double factor);
    // The centred placement: truncating division, negative becomes 0.
    static QPoint centredPosition(const QRect &desktop, const QSize &outer);
    // Height of "0" in the form's font, after the dpi correction.
    static int measuredTextHeight(const QFont &font);

protected:
    // Subclasses call this after building their layout.
    void loaded();

    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void keepDesignedTextsReadable();
    void applySize();
    void placeAtFirstShowing();
    void prepareForMapping();

    bool sizeable_ = false;
    bool centred_ = false;
    bool placementPending_ = false;
    bool activated_ = false;
    QSize designClient_;
    QSize designOuter_;
    QPoint designPos_;
    QMargins frame_; // the window manager's, once known
    QString activeControl_;
    int modalResult_ = mrNone;
    QEventLoop *modalLoop_ = nullptr;
};

} // namespace ui
