// The tray icon as the program's own item on a private session bus (a dbus-daemon of the
// test's own, never the machine's bus): a tray (StatusNotifierWatcher) that comes after
// the program gets the icon at once, each new one again; what the tray reads and does
// over the bus.
#include "program/ui/uStatusNotifierItem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include "program/ui/uMainTestSupport.h"

namespace fp::test {
namespace {

// A session bus of the test's own: a dbus-daemon with its own configuration and socket in
// a temporary folder.
class TPrivateBus {
 public:
  TPrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty() || !FDir.isValid()) return;
    const QString config = FDir.path() + "/bus.conf";
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(FDir.path())
                .toUtf8());
    f.close();
    FDaemon.start(daemon, {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"});
    if (!FDaemon.waitForStarted(5000)) return;
    QElapsedTimer t;
    t.start();
    while (!FDaemon.canReadLine() && t.elapsed() < 5000) FDaemon.waitForReadyRead(100);
    FAddress = QString::fromUtf8(FDaemon.readLine()).trimmed();
  }
  ~TPrivateBus() {
    for (const QString& name : FNames) QDBusConnection::disconnectFromBus(name);
    FDaemon.terminate();
    if (!FDaemon.waitForFinished(3000)) FDaemon.kill();
    FDaemon.waitForFinished(3000);
  }
  bool Up() const { return !FAddress.isEmpty(); }
  // A connection of its own to the bus.
  QDBusConnection Connect(const QString& Name) {
    FNames << Name;
    return QDBusConnection::connectToBus(FAddress, Name);
  }

 private:
  QTemporaryDir FDir;
  QProcess FDaemon;
  QString FAddress;
  QStringList FNames;
};

// A tray as the bus sees it: it takes the items offered to it.
class TFakeWatcher : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
 public:
  explicit TFakeWatcher(QDBusConnection Bus) : FBus(std::move(Bus)) {}
  ~TFakeWatcher() override { Leave(); }
  bool Come() {
    return FBus.registerObject(TStatusNotifierItem::WatcherPath, this, QDBusConnection::ExportAllSlots) &&
           FBus.registerService(TStatusNotifierItem::WatcherService);
  }
  void Leave() {
    FBus.unregisterService(TStatusNotifierItem::WatcherService);
    FBus.unregisterObject(TStatusNotifierItem::WatcherPath);
  }
  // A call on the bus as the tray makes it, answered while the test's loop runs.
  QDBusMessage Call(const QString& Path, const QString& Interface, const QString& Method, const QVariantList& Args) {
    QDBusMessage m = QDBusMessage::createMethodCall(Items.value(Items.size() - 1), Path, Interface, Method);
    m.setArguments(Args);
    return FBus.call(m, QDBus::BlockWithGui, 5000);
  }
  QVariantMap ItemProperties() {
    const QDBusMessage r = Call(TStatusNotifierItem::ItemPath, "org.freedesktop.DBus.Properties", "GetAll",
                                {QStringLiteral("org.kde.StatusNotifierItem")});
    return r.arguments().isEmpty() ? QVariantMap() : qdbus_cast<QVariantMap>(r.arguments().constFirst());
  }
  QStringList Items;

 public slots:
  void RegisterStatusNotifierItem(const QString& Service) { Items << Service; }

 private:
  QDBusConnection FBus;
};

class StatusNotifierItemTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (!FBus.Up()) GTEST_SKIP() << "no dbus-daemon to run a bus of the test's own";
  }
  TPrivateBus FBus;
};

QStringList Labels(const TBusMenuLayout& L) {
  QStringList out;
  for (const TBusMenuLayout& c : L.Children) {
    out << c.Properties.value("label").toString();
    out << Labels(c);
  }
  return out;
}

int IdOf(const TBusMenuLayout& L, const QString& Label) {
  for (const TBusMenuLayout& c : L.Children) {
    if (c.Properties.value("label").toString() == Label) return c.Id;
    if (const int id = IdOf(c, Label)) return id;
  }
  return 0;
}

// The item waits for a tray: it is offered to one as soon as it appears, and to each new one.
TEST_F(StatusNotifierItemTest, ATrayThatComesLaterTakesTheItemAtOnceAndEachNewOneAgain) {
  QMenu menu;
  TStatusNotifierItem item(FBus.Connect("item"), "DriverFiscalPrinterX4", &menu);
  QIcon icon(QPixmap(16, 16));
  item.SetIcon(icon);
  item.SetToolTip("Драйвер за фискален принтер", "Няма връзка");
  int clicks = 0;
  QObject::connect(&item, &TStatusNotifierItem::Activated, [&] { ++clicks; });
  ASSERT_TRUE(item.Start());
  EXPECT_FALSE(item.Registered());

  TFakeWatcher tray(FBus.Connect("tray"));
  QElapsedTimer came;
  came.start();
  ASSERT_TRUE(tray.Come());
  ASSERT_TRUE(SpinUntil([&] { return item.Registered(); }, 2000));
  EXPECT_LT(came.elapsed(), 2000);
  EXPECT_THAT(tray.Items, ::testing::ElementsAre(item.ServiceName()));

  // What the tray reads and does.
  const QVariantMap p = tray.ItemProperties();
  EXPECT_EQ(p.value("Id").toString(), "DriverFiscalPrinterX4");
  EXPECT_EQ(p.value("Status").toString(), "Active");
  EXPECT_EQ(qdbus_cast<QDBusObjectPath>(p.value("Menu")).path(), TStatusNotifierItem::MenuPath);
  const auto pixmaps = qdbus_cast<QList<TBusIconPixmap>>(p.value("IconPixmap"));
  ASSERT_FALSE(pixmaps.isEmpty());
  EXPECT_EQ(pixmaps.first().Bytes.size(), pixmaps.first().Width * pixmaps.first().Height * 4);
  const auto tip = qdbus_cast<TBusToolTip>(p.value("ToolTip"));
  EXPECT_EQ(tip.Title, "Драйвер за фискален принтер");
  EXPECT_EQ(tip.Text, "Няма връзка");
  tray.Call(TStatusNotifierItem::ItemPath, "org.kde.StatusNotifierItem", "Activate", {0, 0});
  EXPECT_TRUE(SpinUntil([&] { return clicks == 1; }));

  // The tray goes, and another comes.
  tray.Leave();
  EXPECT_TRUE(SpinUntil([&] { return !item.Registered(); }));
  TFakeWatcher next(FBus.Connect("next"));
  ASSERT_TRUE(next.Come());
  EXPECT_TRUE(SpinUntil([&] { return item.Registered(); }, 2000));
  EXPECT_THAT(next.Items, ::testing::ElementsAre(item.ServiceName()));
}

// The menu on the bus: its items with their texts, a click runs the command, and the
// tray's request to get the menu ready (which it may never follow by a word that the
// menu closed) holds no note back.
TEST_F(StatusNotifierItemTest, TheMenuOnTheBusRunsItsCommandsAndHoldsNoNote) {
  QMenu menu;
  int exits = 0;
  QObject::connect(menu.addAction("&Прекрати"), &QAction::triggered, [&] { ++exits; });
  QMenu* help = menu.addMenu("Помощ");
  help->addAction("За програмата");
  uCustomHint::WatchMenu(&menu);
  TStatusNotifierItem item(FBus.Connect("item"), "DriverFiscalPrinterX4", &menu);
  ASSERT_TRUE(item.Start());
  TFakeWatcher tray(FBus.Connect("tray"));
  ASSERT_TRUE(tray.Come());
  ASSERT_TRUE(SpinUntil([&] { return item.Registered(); }, 2000));

  const QString dbusmenu = "com.canonical.dbusmenu";
  const QDBusMessage r = tray.Call(TStatusNotifierItem::MenuPath, dbusmenu, "GetLayout", {0, -1, QStringList()});
  ASSERT_EQ(r.arguments().size(), 2) << r.errorMessage().toStdString();
  const auto layout = qdbus_cast<TBusMenuLayout>(r.arguments().at(1));
  EXPECT_THAT(Labels(layout), ::testing::ElementsAre("_Прекрати", "Помощ", "За програмата"));

  tray.Call(TStatusNotifierItem::MenuPath, dbusmenu, "AboutToShow", {0});
  uCustomHint::ShowHintMessage(QPixmap(), "Няма хартия.", 0);
  EXPECT_TRUE(uCustomHint::CustomHintWnd().isVisible());
  uCustomHint::CustomHintWnd().HideTimerTick();

  const int exitId = IdOf(layout, "_Прекрати");
  ASSERT_NE(exitId, 0);
  tray.Call(TStatusNotifierItem::MenuPath, dbusmenu, "Event",
            {exitId, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
  EXPECT_TRUE(SpinUntil([&] { return exits == 1; }));
}

// The window without a tray at its start stays shown; a tray that comes later gets the
// icon within a moment (not at the tray timer's next look), and from then on the window
// hides in it. When the tray goes, the window comes back.
TEST_F(StatusNotifierItemTest, TheWindowsIconComesWithALateTrayAndTheWindowWhenItGoes) {
  FTrayBus = FBus.Connect("program");
  TfrmMain& f = MakeRunningWindow(0);
  f.TrayTimer.stop();
  f.show();
  ASSERT_TRUE(SpinUntil([&] { return f.isVisible(); }));
  EXPECT_FALSE(f.TrayShown());

  TFakeWatcher tray(FBus.Connect("tray"));
  ASSERT_TRUE(tray.Come());
  EXPECT_TRUE(SpinUntil([&] { return f.TrayShown(); }, 2000));
  EXPECT_EQ(tray.Items.size(), 1);
  EXPECT_FALSE(f.TrayIcon->isVisible());  // one icon: the item on the bus
  f.HideInTray();
  EXPECT_FALSE(f.isVisible());
  // A click on the icon opens the window.
  tray.Call(TStatusNotifierItem::ItemPath, "org.kde.StatusNotifierItem", "Activate", {0, 0});
  EXPECT_TRUE(SpinUntil([&] { return f.isVisible(); }));
  f.HideInTray();

  tray.Leave();
  EXPECT_TRUE(SpinUntil([&] { return !f.TrayShown(); }));
  EXPECT_TRUE(f.isVisible());
  FFrm.reset();
}

}  // namespace
}  // namespace fp::test

#include "uStatusNotifierItem_test.moc"
