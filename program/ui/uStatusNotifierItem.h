#pragma once
// The tray icon as a StatusNotifierItem on the session bus, with its menu exported there
// (com.canonical.dbusmenu). Qt's own tray icon offers itself on the bus only when a
// StatusNotifierWatcher (the desktop's tray: a panel, a shell extension, swaybar) is there
// as the program starts; on a Wayland desktop whose tray comes later it never shows. This
// item offers itself to a watcher whenever one appears on the bus, and again to each new
// one.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

class QDBusArgument;
class QDBusServiceWatcher;
class QMenu;

namespace fp {

class TStatusNotifierItem : public QObject {
  Q_OBJECT
 public:
  static constexpr char WatcherService[] = "org.kde.StatusNotifierWatcher";
  static constexpr char WatcherPath[] = "/StatusNotifierWatcher";
  static constexpr char ItemPath[] = "/StatusNotifierItem";
  static constexpr char MenuPath[] = "/MenuBar";

  // Id: the item's name for the desktop. Menu: the menu shown for the item (may be null).
  TStatusNotifierItem(const QDBusConnection& Bus, const QString& Id, QMenu* Menu, QObject* Parent = nullptr);
  ~TStatusNotifierItem() override;

  void SetIcon(const QIcon& Icon);
  void SetToolTip(const QString& Title, const QString& Text);
  // Puts the item on the bus and offers it to the watcher, now and whenever one appears.
  // False when the bus does not take it.
  bool Start();
  // A watcher took the item and is still on the bus.
  bool Registered() const { return FRegistered; }
  // The bus name the item is offered under.
  QString ServiceName() const { return FServiceName; }

  // What the adaptors read and do.
  QString Id() const { return FId; }
  QString Title() const { return FTitle; }
  QIcon Icon() const { return FIcon; }
  QString ToolTipText() const { return FToolTip; }
  QMenu* Menu() const { return FMenu; }
  void Activate() { emit Activated(); }

 signals:
  // A click on the icon.
  void Activated();
  // A watcher took the item, or the one that had it went.
  void RegisteredChanged(bool Registered);
  // For the adaptor: what the desktop shows changed.
  void IconChanged();
  void ToolTipChanged();

 private:
  void Offer();
  void SetRegistered(bool Registered);
  QDBusConnection FBus;
  QString FId;
  QString FTitle;
  QString FToolTip;
  QIcon FIcon;
  QMenu* FMenu;
  QString FServiceName;
  bool FStarted = false;
  bool FRegistered = false;
  QDBusServiceWatcher* FWatcher = nullptr;
  QObject* FMenuObject = nullptr;
};

// ---- What goes over the bus ----

// One icon picture: width, height and its ARGB32 pixels in network byte order.
struct TBusIconPixmap {
  int Width = 0;
  int Height = 0;
  QByteArray Bytes;
};
using TBusIconPixmaps = QList<TBusIconPixmap>;

// A tool tip: icon name, icon, title and text.
struct TBusToolTip {
  QString IconName;
  TBusIconPixmaps Icon;
  QString Title;
  QString Text;
};

// A menu item and, below it, its children (com.canonical.dbusmenu's layout).
struct TBusMenuLayout {
  int Id = 0;
  QVariantMap Properties;
  QList<TBusMenuLayout> Children;
};

// A menu item's properties.
struct TBusMenuItem {
  int Id = 0;
  QVariantMap Properties;
};
using TBusMenuItems = QList<TBusMenuItem>;

// An event of a group: item, event, data, time.
struct TBusMenuEvent {
  int Id = 0;
  QString EventId;
  QDBusVariant Data;
  uint Timestamp = 0;
};
using TBusMenuEvents = QList<TBusMenuEvent>;

// The ids and names of removed properties.
struct TBusMenuItemKeys {
  int Id = 0;
  QStringList Names;
};
using TBusMenuItemKeysList = QList<TBusMenuItemKeys>;

// The pictures of an icon as the bus carries them.
TBusIconPixmaps BusIconPixmaps(const QIcon& Icon);

QDBusArgument& operator<<(QDBusArgument& A, const TBusIconPixmap& P);
const QDBusArgument& operator>>(const QDBusArgument& A, TBusIconPixmap& P);
QDBusArgument& operator<<(QDBusArgument& A, const TBusToolTip& T);
const QDBusArgument& operator>>(const QDBusArgument& A, TBusToolTip& T);
QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuLayout& L);
const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuLayout& L);
QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuItem& I);
const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuItem& I);
QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuEvent& E);
const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuEvent& E);
QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuItemKeys& K);
const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuItemKeys& K);

}  // namespace fp

Q_DECLARE_METATYPE(fp::TBusIconPixmap)
Q_DECLARE_METATYPE(fp::TBusToolTip)
Q_DECLARE_METATYPE(fp::TBusMenuLayout)
Q_DECLARE_METATYPE(fp::TBusMenuItem)
Q_DECLARE_METATYPE(fp::TBusMenuEvent)
Q_DECLARE_METATYPE(fp::TBusMenuItemKeys)
