#include "program/ui/uCustomHint.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QToolTip>

#include <algorithm>
#include <optional>
#include <vector>

#include "program/ui/uDialogs.h"
#include "program/ui/uFormHelpers.h"

namespace fp {
namespace {

QRect AvailableArea() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

QRect VirtualDesktop() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->virtualGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TCustomHint::TCustomHint(QWidget* Owner)
    : QWidget(Owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("CustomHintWnd"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  QFont f = QToolTip::font();
  f.setBold(true);
  setFont(f);
  FHideTimer.setInterval(HideAfterMs);
  FHideTimer.setSingleShot(false);
  connect(&FHideTimer, &QTimer::timeout, this, &TCustomHint::HideTimerTick);
}

void TCustomHint::SetPicture(const QPixmap& Bitmap) {
  FPicture = Bitmap;
  update();
}

void TCustomHint::SetColor(const QColor& C) {
  FColor = C;
  update();
}

QRect TCustomHint::CalcHintRect(const QString& Text) const {
  const QFontMetrics fm(font());
  QRect r = fm.boundingRect(QRect(0, 0, MaxTextWidth, 100000), Qt::AlignLeft | Qt::TextWordWrap | Qt::TextExpandTabs,
                            DisplayText(Text));
  return QRect(0, 0, r.width() + MarginWidth, r.height() + MarginHeight);
}

void TCustomHint::ActivateHint(QRect Rect, const QString& Text) {
  FCaption = Text;
  // The enlarged rectangle (10 wider, 1 and then the base window's 4 taller).
  int left = Rect.left();
  int top = Rect.top();
  const int width = Rect.width() + 10;
  const int height = Rect.height() + 1 + 4;
  // Keep it on the desktop.
  const QRect desk = VirtualDesktop();
  if (top + height > desk.bottom() + 1) top = desk.bottom() + 1 - height;
  if (left + width > desk.right() + 1) left = desk.right() + 1 - width;
  if (left < desk.left()) left = desk.left();
  if (top < desk.top()) top = desk.top();
  setGeometry(left, top, width, height);
  show();
  raise();
  update();
  // A running hide timer is not restarted: a note that replaces another goes when the
  // first one's time is up.
  if (!FHideTimer.isActive()) FHideTimer.start();
}

void TCustomHint::HideTimerTick() {
  FHideTimer.stop();
  hide();
}

QRect TCustomHint::TextRect() const {
  QRect r = rect();
  r.setLeft(r.left() + FPicture.width() + 10);
  r.setTop(r.top() + 6);
  return r;
}

void TCustomHint::mousePressEvent(QMouseEvent* Event) {
  Event->accept();
  HideTimerTick();
}

void TCustomHint::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), FColor);
  p.setPen(palette().color(QPalette::ToolTipText).darker(100));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  if (!FPicture.isNull()) p.drawPixmap(2, height() / 2 - FPicture.height() / 2, FPicture);
  DrawCaption(p, TextRect());
}

void TCustomHint::DrawCaption(QPainter& P, const QRect& R) {
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs | Qt::TextWordWrap;
  const QString text = DisplayText(FCaption);
  P.setFont(font());
  if (isEnabled()) {
    // The theme's tool tip text, readable on the note's colour (a dark theme's light text
    // on the yellow of a note without a picture is not).
    P.setPen(uFormHelpers::ReadableOn(palette().color(QPalette::ToolTipText), FColor));
    P.drawText(R, flags, text);
  } else {
    P.setPen(palette().color(QPalette::Light));
    P.drawText(R.translated(1, 1), flags, text);
    P.setPen(palette().color(QPalette::Dark));
    P.drawText(R, flags, text);
  }
}

namespace uCustomHint {
namespace {
QPointer<TCustomHint> gHint;
// The menus the note gives way to, and the note that waits for them to go.
std::vector<QPointer<QMenu>> gMenus;
struct THeldNote {
  QPixmap Picture;
  QString Text;
  int32_t Interval = 0;
};
std::optional<THeldNote> gHeld;
// Each note held gets a number: the wait's end shows it only while it is the one held.
uint64_t gHeldSerial = 0;
int gMenuWaitMs = MenuWaitMs;
TNoteSender gSender;

bool MenuOnScreen() {
  return std::any_of(gMenus.begin(), gMenus.end(), [](const QPointer<QMenu>& m) { return m && m->isVisible(); });
}

void ShowInWindow(const QPixmap& Picture, const QString& Text, int32_t Interval) {
  TCustomHint& hint = CustomHintWnd();
  hint.hide();
  hint.SetPicture(QPixmap());
  if (!Picture.isNull()) {
    hint.SetColor(QToolTip::palette().color(QPalette::ToolTipBase));
    hint.SetPicture(Picture);
  }
  hint.SetTimerInterval(Interval);
  const QRect m = hint.CalcHintRect(Text);
  const QRect area = AvailableArea();
  const int w = area.right() + 1;
  const int h = area.bottom() + 1;
  // left, top, right, bottom as the note's corners; Rect.width() is right - left here.
  const int left = w - m.width() - 100;
  const int top = h - m.height() - 40;
  const int right = w - 35;
  const int bottom = h - 20;
  hint.ActivateHint(QRect(left, top, right - left, bottom - top), Text);
}

void ShowHeld() {
  if (!gHeld) return;
  const THeldNote note = std::move(*gHeld);
  gHeld.reset();
  ShowInWindow(note.Picture, note.Text, note.Interval);
}

// Follows a watched menu on and off the screen.
class TMenuWatch : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Show) {
      if (gHint && gHint->isVisible()) gHint->HideTimerTick();
    } else if (Event->type() == QEvent::Hide) {
      // The menu is still visible while its hide event is delivered.
      QTimer::singleShot(0, this, [] {
        if (!MenuOnScreen()) ShowHeld();
      });
    }
    return QObject::eventFilter(Watched, Event);
  }
};

}  // namespace

TCustomHint& CustomHintWnd() {
  if (!gHint) gHint = new TCustomHint(nullptr);
  return *gHint;
}

void ReleaseCustomHint() {
  delete gHint.data();
  gHeld.reset();
}

void ShowHintMessage(const QPixmap& Picture, const QString& Text, int32_t Interval) {
  if (gSender && gSender(TDesktopNote{DisplayText(Text)})) {
    if (gHint) gHint->HideTimerTick();
    return;
  }
  if (MenuOnScreen()) {
    gHeld = THeldNote{Picture, Text, Interval};
    const uint64_t serial = ++gHeldSerial;
    // The note comes after a while even when the menu stays.
    QTimer::singleShot(gMenuWaitMs, &CustomHintWnd(), [serial] {
      if (gHeld && gHeldSerial == serial) ShowHeld();
    });
    return;
  }
  gHeld.reset();
  ShowInWindow(Picture, Text, Interval);
}

void WatchMenu(QMenu* Menu) {
  gMenus.erase(std::remove_if(gMenus.begin(), gMenus.end(), [](const QPointer<QMenu>& m) { return !m; }), gMenus.end());
  gMenus.emplace_back(Menu);
  Menu->installEventFilter(new TMenuWatch(Menu));
}

void SetMenuWaitMs(int Ms) { gMenuWaitMs = Ms; }

QString HeldBackText() { return gHeld ? gHeld->Text : QString(); }

void SetNoteSender(TNoteSender Sender) { gSender = std::move(Sender); }

}  // namespace uCustomHint
}  // namespace fp
