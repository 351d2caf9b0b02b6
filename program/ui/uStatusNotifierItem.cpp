#include "program/ui/uStatusNotifierItem.h"

#include <QAction>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <unistd.h>

#include <atomic>

namespace fp {

// ---------------------------------------------------------------------------------------
// What goes over the bus

QDBusArgument& operator<<(QDBusArgument& A, const TBusIconPixmap& P) {
  A.beginStructure();
  A << P.Width << P.Height << P.Bytes;
  A.endStructure();
  return A;
}

const QDBusArgument& operator>>(const QDBusArgument& A, TBusIconPixmap& P) {
  A.beginStructure();
  A >> P.Width >> P.Height >> P.Bytes;
  A.endStructure();
  return A;
}

QDBusArgument& operator<<(QDBusArgument& A, const TBusToolTip& T) {
  A.beginStructure();
  A << T.IconName << T.Icon << T.Title << T.Text;
  A.endStructure();
  return A;
}

const QDBusArgument& operator>>(const QDBusArgument& A, TBusToolTip& T) {
  A.beginStructure();
  A >> T.IconName >> T.Icon >> T.Title >> T.Text;
  A.endStructure();
  return A;
}

QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuLayout& L) {
  A.beginStructure();
  A << L.Id << L.Properties;
  A.beginArray(qMetaTypeId<QDBusVariant>());
  for (const TBusMenuLayout& child : L.Children) A << QDBusVariant(QVariant::fromValue(child));
  A.endArray();
  A.endStructure();
  return A;
}

const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuLayout& L) {
  A.beginStructure();
  A >> L.Id >> L.Properties;
  L.Children.clear();
  A.beginArray();
  while (!A.atEnd()) {
    QDBusVariant v;
    A >> v;
    TBusMenuLayout child;
    v.variant().value<QDBusArgument>() >> child;
    L.Children << child;
  }
  A.endArray();
  A.endStructure();
  return A;
}

QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuItem& I) {
  A.beginStructure();
  A << I.Id << I.Properties;
  A.endStructure();
  return A;
}

const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuItem& I) {
  A.beginStructure();
  A >> I.Id >> I.Properties;
  A.endStructure();
  return A;
}

QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuEvent& E) {
  A.beginStructure();
  A << E.Id << E.EventId << E.Data << E.Timestamp;
  A.endStructure();
  return A;
}

const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuEvent& E) {
  A.beginStructure();
  A >> E.Id >> E.EventId >> E.Data >> E.Timestamp;
  A.endStructure();
  return A;
}

QDBusArgument& operator<<(QDBusArgument& A, const TBusMenuItemKeys& K) {
  A.beginStructure();
  A << K.Id << K.Names;
  A.endStructure();
  return A;
}

const QDBusArgument& operator>>(const QDBusArgument& A, TBusMenuItemKeys& K) {
  A.beginStructure();
  A >> K.Id >> K.Names;
  A.endStructure();
  return A;
}

namespace {

void RegisterBusTypes() {
  static const bool done = [] {
    qDBusRegisterMetaType<TBusIconPixmap>();
    qDBusRegisterMetaType<QList<TBusIconPixmap>>();
    qDBusRegisterMetaType<TBusToolTip>();
    qDBusRegisterMetaType<TBusMenuLayout>();
    qDBusRegisterMetaType<TBusMenuItem>();
    qDBusRegisterMetaType<QList<TBusMenuItem>>();
    qDBusRegisterMetaType<TBusMenuEvent>();
    qDBusRegisterMetaType<QList<TBusMenuEvent>>();
    qDBusRegisterMetaType<TBusMenuItemKeys>();
    qDBusRegisterMetaType<QList<TBusMenuItemKeys>>();
    return true;
  }();
  (void)done;
}

// A menu's text as the bus shows it: its mnemonic marked with "_" instead of "&".
QString BusLabel(QString Text) {
  Text.replace(QLatin1Char('_'), QStringLiteral("__"));
  QString out;
  for (int i = 0; i < Text.size(); ++i) {
    if (Text[i] == QLatin1Char('&') && i + 1 < Text.size()) {
      ++i;
      out += Text[i] == QLatin1Char('&') ? QStringLiteral("&") : QStringLiteral("_") + Text[i];
    } else {
      out += Text[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The menu on the bus (com.canonical.dbusmenu)

class TMenuAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
  Q_PROPERTY(uint Version READ Version)
  Q_PROPERTY(QString TextDirection READ TextDirection)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(QStringList IconThemePath READ IconThemePath)

 public:
  TMenuAdaptor(QObject* Parent, QMenu* Menu) : QDBusAbstractAdaptor(Parent), FMenu(Menu) {
    if (Menu) Watch(Menu);
  }

  uint Version() const { return 3; }
  QString TextDirection() const { return QStringLiteral("ltr"); }
  QString Status() const { return QStringLiteral("normal"); }
  QStringList IconThemePath() const { return {}; }

 public slots:
  uint GetLayout(int ParentId, int RecursionDepth, const QStringList& PropertyNames, fp::TBusMenuLayout& Layout) {
    Layout = LayoutOf(ParentId, RecursionDepth, PropertyNames);
    return FRevision;
  }
  QList<fp::TBusMenuItem> GetGroupProperties(const QList<int>& Ids, const QStringList& PropertyNames) {
    QList<TBusMenuItem> items;
    for (int id : Ids)
      if (id == 0 || ActionOf(id)) items << TBusMenuItem{id, PropertiesOf(id, PropertyNames)};
    return items;
  }
  QDBusVariant GetProperty(int Id, const QString& Name) {
    return QDBusVariant(PropertiesOf(Id, QStringList{Name}).value(Name));
  }
  void Event(int Id, const QString& EventId, const QDBusVariant& Data, uint Timestamp) {
    (void)Data;
    (void)Timestamp;
    if (EventId != QLatin1String("clicked")) return;
    // After the answer has gone: the command may open a dialog of its own.
    QPointer<QAction> action = ActionOf(Id);
    QTimer::singleShot(0, this, [action] {
      if (action && action->isEnabled()) action->trigger();
    });
  }
  QList<int> EventGroup(const QList<fp::TBusMenuEvent>& Events) {
    QList<int> unknown;
    for (const TBusMenuEvent& e : Events) {
      if (e.Id != 0 && !ActionOf(e.Id))
        unknown << e.Id;
      else
        Event(e.Id, e.EventId, e.Data, e.Timestamp);
    }
    return unknown;
  }
  // The tray asks the menu to get ready; it may never say that it closed, and nothing is
  // held for it.
  bool AboutToShow(int Id) {
    (void)Id;
    return false;
  }
  QList<int> AboutToShowGroup(const QList<int>& Ids, QList<int>& IdErrors) {
    for (int id : Ids)
      if (id != 0 && !ActionOf(id)) IdErrors << id;
    return {};
  }

 signals:
  void ItemsPropertiesUpdated(const QList<fp::TBusMenuItem>& UpdatedProps,
                              const QList<fp::TBusMenuItemKeys>& RemovedProps);
  void LayoutUpdated(uint Revision, int Parent);
  void ItemActivationRequested(int Id, uint Timestamp);

 private:
  // Every change of a menu's items (their texts after a translation) is a new layout.
  void Watch(QMenu* Menu) {
    connect(Menu, &QMenu::triggered, this, [] {});
    for (QAction* a : Menu->actions()) {
      connect(a, &QAction::changed, this, &TMenuAdaptor::Changed, Qt::UniqueConnection);
      if (a->menu()) Watch(a->menu());
    }
  }
  void Changed() {
    ++FRevision;
    emit LayoutUpdated(FRevision, 0);
  }
  int IdOf(QAction* A) {
    auto it = FIds.constFind(A);
    if (it != FIds.constEnd()) return *it;
    const int id = FNextId++;
    FIds.insert(A, id);
    FActions.insert(id, A);
    return id;
  }
  QAction* ActionOf(int Id) const { return FActions.value(Id).data(); }
  QMenu* MenuOf(int Id) const {
    if (Id == 0) return FMenu;
    QAction* a = ActionOf(Id);
    return a ? a->menu() : nullptr;
  }
  QVariantMap PropertiesOf(int Id, const QStringList& Names) const {
    QVariantMap p;
    if (Id == 0) {
      p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (QAction* a = ActionOf(Id)) {
      if (a->isSeparator()) {
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
      } else {
        p.insert(QStringLiteral("label"), BusLabel(a->text()));
        if (a->menu()) p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
      }
      p.insert(QStringLiteral("enabled"), a->isEnabled());
      p.insert(QStringLiteral("visible"), a->isVisible());
    }
    if (Names.isEmpty()) return p;
    QVariantMap asked;
    for (const QString& n : Names)
      if (p.contains(n)) asked.insert(n, p.value(n));
    return asked;
  }
  TBusMenuLayout LayoutOf(int Id, int Depth, const QStringList& Names) {
    TBusMenuLayout l;
    l.Id = Id;
    l.Properties = PropertiesOf(Id, Names);
    QMenu* menu = MenuOf(Id);
    if (!menu || Depth == 0) return l;
    for (QAction* a : menu->actions()) l.Children << LayoutOf(IdOf(a), Depth < 0 ? -1 : Depth - 1, Names);
    return l;
  }

  QPointer<QMenu> FMenu;
  QHash<QAction*, int> FIds;
  QHash<int, QPointer<QAction>> FActions;
  int FNextId = 1;
  uint FRevision = 1;
};

// ---------------------------------------------------------------------------------------
// The item on the bus (org.kde.StatusNotifierItem)

class TItemAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ Category)
  Q_PROPERTY(QString Id READ Id)
  Q_PROPERTY(QString Title READ Title)
  Q_PROPERTY(QString Status READ Status)
  Q_PROPERTY(int WindowId READ WindowId)
  Q_PROPERTY(QString IconName READ NoName)
  Q_PROPERTY(QList<fp::TBusIconPixmap> IconPixmap READ IconPixmap)
  Q_PROPERTY(QString OverlayIconName READ NoName)
  Q_PROPERTY(QList<fp::TBusIconPixmap> OverlayIconPixmap READ NoPixmaps)
  Q_PROPERTY(QString AttentionIconName READ NoName)
  Q_PROPERTY(QList<fp::TBusIconPixmap> AttentionIconPixmap READ NoPixmaps)
  Q_PROPERTY(QString AttentionMovieName READ NoName)
  Q_PROPERTY(fp::TBusToolTip ToolTip READ ToolTip)
  Q_PROPERTY(bool ItemIsMenu READ ItemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ Menu)

 public:
  explicit TItemAdaptor(TStatusNotifierItem* Item) : QDBusAbstractAdaptor(Item), FItem(Item) {
    connect(Item, &TStatusNotifierItem::IconChanged, this, &TItemAdaptor::NewIcon);
    connect(Item, &TStatusNotifierItem::ToolTipChanged, this, &TItemAdaptor::NewToolTip);
  }

  QString Category() const { return QStringLiteral("ApplicationStatus"); }
  QString Id() const { return FItem->Id(); }
  QString Title() const { return FItem->Title(); }
  QString Status() const { return QStringLiteral("Active"); }
  int WindowId() const { return 0; }
  QString NoName() const { return {}; }
  QList<TBusIconPixmap> IconPixmap() const { return BusIconPixmaps(FItem->Icon()); }
  QList<TBusIconPixmap> NoPixmaps() const { return {}; }
  TBusToolTip ToolTip() const { return TBusToolTip{QString(), {}, FItem->Title(), FItem->ToolTipText()}; }
  // A click opens the window; the menu comes with the other button.
  bool ItemIsMenu() const { return false; }
  QDBusObjectPath Menu() const {
    return QDBusObjectPath(QLatin1String(FItem->Menu() ? TStatusNotifierItem::MenuPath : "/NO_DBUSMENU"));
  }

 public slots:
  void ContextMenu(int X, int Y) {
    if (QMenu* menu = FItem->Menu()) QTimer::singleShot(0, menu, [menu, X, Y] { menu->popup(QPoint(X, Y)); });
  }
  void Activate(int X, int Y) {
    (void)X;
    (void)Y;
    QTimer::singleShot(0, FItem, [item = FItem] { item->Activate(); });
  }
  void SecondaryActivate(int X, int Y) { Activate(X, Y); }
  void Scroll(int Delta, const QString& Orientation) {
    (void)Delta;
    (void)Orientation;
  }

 signals:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& Status);

 private:
  TStatusNotifierItem* FItem;
};

std::atomic<int> gItemCount{0};

}  // namespace

TBusIconPixmaps BusIconPixmaps(const QIcon& Icon) {
  TBusIconPixmaps out;
  if (Icon.isNull()) return out;
  for (int size : {16, 22, 32, 48}) {
    const QImage image = Icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    TBusIconPixmap p{image.width(), image.height(), QByteArray()};
    p.Bytes.resize(static_cast<qsizetype>(image.width()) * image.height() * 4);
    auto* dst = reinterpret_cast<quint32*>(p.Bytes.data());
    for (int y = 0; y < image.height(); ++y) {
      const auto* src = reinterpret_cast<const quint32*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) *dst++ = qToBigEndian(src[x]);
    }
    out << p;
  }
  return out;
}

TStatusNotifierItem::TStatusNotifierItem(const QDBusConnection& Bus, const QString& Id, QMenu* Menu, QObject* Parent)
    : QObject(Parent), FBus(Bus), FId(Id), FTitle(Id), FMenu(Menu) {
  RegisterBusTypes();
  new TItemAdaptor(this);
  FMenuObject = new QObject(this);
  new TMenuAdaptor(FMenuObject, Menu);
  FServiceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++gItemCount);
}

TStatusNotifierItem::~TStatusNotifierItem() {
  if (!FStarted) return;
  FBus.unregisterObject(QLatin1String(ItemPath));
  FBus.unregisterObject(QLatin1String(MenuPath));
  FBus.unregisterService(FServiceName);
}

void TStatusNotifierItem::SetIcon(const QIcon& Icon) {
  FIcon = Icon;
  emit IconChanged();
}

void TStatusNotifierItem::SetToolTip(const QString& Title, const QString& Text) {
  FTitle = Title;
  FToolTip = Text;
  emit ToolTipChanged();
}

bool TStatusNotifierItem::Start() {
  if (FStarted) return true;
  if (!FBus.isConnected()) return false;
  if (!FBus.registerObject(QLatin1String(ItemPath), this, QDBusConnection::ExportAdaptors)) return false;
  if (FMenu) FBus.registerObject(QLatin1String(MenuPath), FMenuObject, QDBusConnection::ExportAdaptors);
  if (!FBus.registerService(FServiceName)) FServiceName = FBus.baseService();
  FStarted = true;
  // Each new owner of the watcher's name is a tray that came (or came back): the item is
  // offered to it at once.
  FWatcher =
      new QDBusServiceWatcher(QLatin1String(WatcherService), FBus, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(FWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& NewOwner) {
            if (NewOwner.isEmpty())
              SetRegistered(false);
            else
              Offer();
          });
  if (FBus.interface() && FBus.interface()->isServiceRegistered(QLatin1String(WatcherService))) Offer();
  return true;
}

void TStatusNotifierItem::Offer() {
  QDBusMessage m =
      QDBusMessage::createMethodCall(QLatin1String(WatcherService), QLatin1String(WatcherPath),
                                     QLatin1String(WatcherService), QStringLiteral("RegisterStatusNotifierItem"));
  m << FServiceName;
  auto* call = new QDBusPendingCallWatcher(FBus.asyncCall(m, 2000), this);
  connect(call, &QDBusPendingCallWatcher::finished, this, [this, call] {
    call->deleteLater();
    SetRegistered(!call->isError());
  });
}

void TStatusNotifierItem::SetRegistered(bool Registered) {
  if (Registered == FRegistered) return;
  FRegistered = Registered;
  emit RegisteredChanged(Registered);
}

}  // namespace fp

#include "uStatusNotifierItem.moc"
