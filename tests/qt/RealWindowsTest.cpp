/*
 * Tests the real main and About windows of the update program as QtDialogHost shows them, with
 * clock, ports, settings and window list replaced by virtual or recording ones. The checks cover
 * control geometry against the templates, whether every text fits its control, scaling on a
 * high-density screen, the application icon, keyboard and system-menu use, the About links, and a
 * whole firmware transfer to a simulated module. MeasureText and TextsThatDoNotFit compare each
 * text's size with the room its control gives it. SaveScreenshot writes what was checked into the
 * build folder. The RealWindows fixture writes the program folder before each test, and Prepare
 * must be called on each window so it reads from that folder.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "QtTestSupport.h"
#include "app/ProgramLook_qt.h"
#include "platform/Platform.h"
#include "platform/clock/VirtualClock.h"
#include "platform/desktop/Shell.h"
#include "platform/dialog/DialogGroupBox_qt.h"
#include "platform/dialog/DialogLink_qt.h"
#include "platform/dialog/DialogStatic_qt.h"
#include "platform/dialog/QtDialogHost_qt.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStore.h"
#include "res/DialogTemplates.h"
#include "res/Images_qt.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"
#include "ui/AboutDlg.h"
#include "ui/KVRT_UpdateDlg.h"

// Records every text a control showed on screen, in order, without repeats.
class PaintedTexts : public QObject {
  public:
    // Installs itself as an event filter on the control, so every event the control gets passes
    // through eventFilter first.
    explicit PaintedTexts(plat::DialogStatic* control) : m_control(control) {
        control->installEventFilter(this);
    }
    std::vector<std::string> texts;

  protected:
    // Reads the text at each event but records it only on a paint, and only when it differs from
    // the last one recorded. Painting "page 1", "page 1", "page 2" gives two entries; a text that
    // comes back after another is recorded again.
    bool eventFilter(QObject*, QEvent* event) override {
        const std::string text = m_control->text().toStdString();
        if (event->type() == QEvent::Paint && (texts.empty() || texts.back() != text))
            texts.push_back(text);
        // Returning false lets the control paint as usual.
        return false;
    }

  private:
    // Not owned; the control must outlive this recorder.
    plat::DialogStatic* m_control;
};

// Takes the addresses the desktop would open.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    std::vector<std::string> urls;
  public slots:
    // QDesktopServices::setUrlHandler names this slot by its string "open", so it must stay a slot
    // under Q_OBJECT, with the moc file included at the end.
    void open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

namespace {

using plat::ControlKind;
using plat::QtDialogHost;
using plat::Rect;

// The room a control gives its text, and the text's size in the font it is drawn with.
struct TextFit {
    QString text;
    QSize needed;
    QRect room;
};

// Picks what to measure by the control's template kind. Icons and bitmaps carry no text and give
// nullopt, as does any kind not listed.
std::optional<TextFit> MeasureText(const QtDialogHost::ControlRef& c) {
    QWidget* w = c.widget;
    switch (c.tmpl->kind) {
        case ControlKind::Static: {
            auto* s = static_cast<plat::DialogStatic*>(w);
            // Unwrapped: a line that only fits by wrapping does not fit.
            const int flags = s->textFlags() & ~Qt::TextWordWrap;
            // The room is the whole widget rectangle, measured with the control's current font.
            return TextFit{s->text(), QFontMetrics(s->currentFont()).size(flags, s->text()),
                           w->rect()};
        }
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
        case ControlKind::RadioButton: {
            auto* b = static_cast<QAbstractButton*>(w);
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const bool radio = c.tmpl->kind == ControlKind::RadioButton;
            // A radio button's text room is the contents area beside the indicator; a push
            // button's is the area inside its frame, both as the widget's style reports them.
            const QRect room = b->style()->subElementRect(
                radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &opt, b);
            // TextShowMnemonic keeps a single '&' from counting as drawn width.
            return TextFit{b->text(), b->fontMetrics().size(Qt::TextShowMnemonic, b->text()), room};
        }
        case ControlKind::GroupBox: {
            auto* g = static_cast<plat::DialogGroupBox*>(w);
            // The title's width is compared with the box's width minus the title's left offset.
            // With a title at x = 8 in a box 200 wide, the title has 192 pixels.
            return TextFit{g->title(), g->titleRect().size(),
                           w->rect().adjusted(0, 0, -g->titleRect().left(), 0)};
        }
        case ControlKind::Link: {
            auto* l = static_cast<plat::DialogLink*>(w);
            // Measured as one line, so a link never counts as fitting by wrapping.
            return TextFit{l->text(), l->fontMetrics().size(Qt::TextSingleLine, l->text()),
                           w->rect()};
        }
        case ControlKind::StaticIcon:
        case ControlKind::StaticBitmap:
            return std::nullopt;
    }
    return std::nullopt;
}

// One line per visible control whose text does not fit; empty when all fit.
std::string TextsThatDoNotFit(const QtDialogHost& host) {
    std::ostringstream out;
    // Goes through the host's controls in its own order, so the report lists them in that order.
    for (const auto& c : host.controls()) {
        // Hidden controls are not judged, since the operator cannot see them.
        if (c.widget->isHidden())
            continue;
        const auto fit = MeasureText(c);
        // Controls without text, or with an empty one, cannot be clipped.
        if (!fit || fit->text.isEmpty())
            continue;
        // Too wide or too tall is enough. Needing 120x16 with 100x20 of room adds "needs 120x16,
        // has 100x20".
        if (fit->needed.width() > fit->room.width() || fit->needed.height() > fit->room.height())
            out << "control " << c.tmpl->id << " \"" << fit->text.toStdString() << "\" needs "
                << fit->needed.width() << "x" << fit->needed.height() << ", has "
                << fit->room.width() << "x" << fit->room.height() << "\n";
    }
    return out.str();
}

// Shows the window and processes pending events so layout and painting are done before the grab. A
// failed save is reported but does not end the test.
void SaveScreenshot(QtDialogHost& host, const QString& name) {
    host.show();
    QCoreApplication::processEvents();
    const QString path = QString(KVRT_BUILD_DIR) + "/" + name;
    EXPECT_TRUE(host.grab().save(path)) << path.toStdString();
}

// The real windows with everything around them virtual, and a program folder holding a
// description file and its firmware file.
class RealWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(programDir.isValid());
        // A 1000-byte firmware file is named by the description file, for windows that read the
        // folder.
        ASSERT_TRUE(qttest::WriteProgramFolder(programDir.path(), "ATZB_Mobile_1_4_2.bin", 1000));
    }

    void Prepare(CKVRT_UpdateDlg& window) {
        // Program and temporary folders both point at the temporary folder, each ending in '/'.
        window.m_strProgramDir = programDir.path().toStdString() + "/";
        window.m_strTempDir = programDir.path().toStdString() + "/";
    }

    QTemporaryDir programDir;
    plat::VirtualClock clock;
    qttest::FakePorts ports;
    plat::MemorySettingsStore settings;
    qttest::NoWindows windows;
    // Members are built in declaration order, so clock, ports, settings and windows exist before
    // platform takes them. ports serves both as the opener and as the port list.
    plat::Platform platform{clock, ports, ports, settings, windows};
    qttest::RecordingShell shell;
    // While the fixture lives, any message box is answered with OK and recorded.
    qttest::BoxAnswerer boxes;
};

TEST_F(RealWindows, MainWindowControlsSitAtTheirTemplateRectangles) {
    CKVRT_UpdateDlg window(platform, -1);
    Prepare(window);
    QtDialogHost host(window, shell, nullptr, ProgramLook("kvrt-update"));
    host.Create();

    // The window's client size in window pixels, converted from its template.
    EXPECT_EQ(host.size(), QSize(970, 637));
    // Both edges converted: a 14-unit button starting at 372 is 23 pixels high, not 22.
    const struct {
        int id;
        Rect px;
    } cases[] = {
        {IDC_BEGIN_UPDATE, {499, 604, 649, 627}}, {IDC_CONTACT, {139, 604, 289, 627}},
        {plat::kIdCancel, {679, 604, 829, 627}},  {IDC_COM1, {36, 58, 90, 74}},
        {IDC_COM1 + 11, {36, 84, 90, 100}},       {IDC_COM22, {876, 84, 930, 100}},
    };
    // Each control's rectangle is compared in pixels; the stream text names the failing control.
    for (const auto& c : cases)
        EXPECT_EQ(host.GetDlgItemRect(c.id), c.px) << "control " << c.id;
}

TEST_F(RealWindows, MainWindowShowsEveryTextWhole) {
    CKVRT_UpdateDlg window(platform, -1);
    Prepare(window);
    QtDialogHost host(window, shell, nullptr, ProgramLook("kvrt-update"));
    host.Create();
    // The screenshot is saved before the check, so a failure still leaves a picture to look at.
    SaveScreenshot(host, "main-window.png");
    EXPECT_EQ(TextsThatDoNotFit(host), "");
}

// On a high-density screen (a device pixel ratio of 2, e.g. QT_SCALE_FACTOR=2; CTest runs this
// once more that way, with KVRT_EXPECT_SCALE=2) a window keeps its layout in window pixels
// and the screen draws each of them with more device pixels: text and layout scale together,
// nothing is clipped, and the pictures are drawn at the screen's resolution, not enlarged.
TEST_F(RealWindows, WindowsAreScaledAsAWholeOnAHighDensityScreen) {
    CKVRT_UpdateDlg window(platform, -1);
    Prepare(window);
    CAboutDlg about;
    const struct {
        plat::Dialog* dialog;
        QSize size;
        const char* shot;
    } cases[] = {{&window, QSize(970, 637), "main-window"},
                 {&about, QSize(477, 391), "about-window"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        QtDialogHost host(*c.dialog, shell, nullptr, ProgramLook("kvrt-update"));
        host.Create();
        host.show();
        QCoreApplication::processEvents();
        const qreal ratio = host.devicePixelRatioF();
        // Without KVRT_EXPECT_SCALE the test runs at whatever ratio the screen has; with it, a
        // different ratio stops this case.
        if (const char* expected = std::getenv("KVRT_EXPECT_SCALE")) {
            ASSERT_EQ(ratio, std::atof(expected));
        }

        EXPECT_EQ(host.size(), c.size);
        // The grab is in device pixels: 970x637 at a ratio of 2 grabs 1940x1274.
        EXPECT_EQ(host.grab().size(), c.size * ratio);
        EXPECT_EQ(TextsThatDoNotFit(host), "");
        for (const auto& ctl : host.controls()) {
            // Only icon and bitmap controls hold pictures; other controls are skipped.
            if (ctl.tmpl->kind != ControlKind::StaticIcon &&
                ctl.tmpl->kind != ControlKind::StaticBitmap)
                continue;
            SCOPED_TRACE("control " + std::to_string(ctl.tmpl->id));
            const QPixmap picture = static_cast<QLabel*>(ctl.widget)->pixmap();
            EXPECT_EQ(picture.devicePixelRatio(), ratio);
            // A picture drawn for the screen has one pixel per device pixel: a 32-pixel-wide
            // control at ratio 2 needs a 64-pixel-wide picture.
            EXPECT_EQ(picture.width(), qRound(ctl.widget->width() * ratio));
        }
        SaveScreenshot(host, QString("%1-%2x.png").arg(c.shot).arg(ratio));
    }
}

// Each size drawn for itself, not one picture scaled: desktops and the installed theme take
// the size they need.
TEST(AppIcon, ComesDrawnAtEverySizeFrom16To256Pixels) {
    const QList<QSize> sizes = AppIcon().availableSizes();
    std::vector<int> sides;
    for (const QSize& s : sizes) {
        EXPECT_EQ(s.width(), s.height());
        sides.push_back(s.width());
    }
    // The sizes must be exactly these, in this order, with none extra.
    EXPECT_EQ(sides, (std::vector<int>{16, 22, 24, 32, 48, 64, 128, 256}));
    const QIcon icon = AppIcon();
    for (int side : sides) {
        SCOPED_TRACE(side);
        // Each size the icon offers must equal the image drawn at that side. Both are converted to
        // ARGB32, so only the pixels count, not the storage format.
        EXPECT_EQ(
            icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32),
            AppIconImage(side).convertToFormat(QImage::Format_ARGB32));
    }
}

// A desktop shows the icon as drawn: whatever reaches the edge of the square was cut off.
// Every size is the same drawing scaled; below 64 pixels the edge pixels may take a shade of
// a stroke that ends inside them.
TEST(AppIcon, IsDrawnWholeInsideItsSquare) {
    for (int side : {64, 128, 256, 1024}) {
        SCOPED_TRACE(side);
        const QImage image = AppIconImage(side).convertToFormat(QImage::Format_ARGB32);
        std::vector<std::string> touched;
        // Walks all four edges together, one pixel along each per step.
        for (int i = 0; i < side; ++i) {
            const std::pair<const char*, QPoint> edges[] = {{"top", {i, 0}},
                                                            {"bottom", {i, side - 1}},
                                                            {"left", {0, i}},
                                                            {"right", {side - 1, i}}};
            for (const auto& [edge, point] : edges) {
                // Any pixel on an edge that is not fully transparent marks that edge, and each
                // edge is named once.
                if (qAlpha(image.pixel(point)) != 0 &&
                    std::find(touched.begin(), touched.end(), edge) == touched.end())
                    touched.push_back(edge);
            }
        }
        EXPECT_EQ(touched, std::vector<std::string>{});
    }
}

TEST_F(RealWindows, AboutWindowShowsEveryTextWhole) {
    CAboutDlg about;
    QtDialogHost host(about, shell, nullptr, ProgramLook("kvrt-update"));
    host.Create();
    EXPECT_EQ(host.size(), QSize(477, 391));
    SaveScreenshot(host, "about-window.png");
    EXPECT_EQ(TextsThatDoNotFit(host), "");
}

TEST_F(RealWindows, OperatorOpensTheAboutWindowFromTheMenuAndLeavesWithEsc) {
    CKVRT_UpdateDlg window(platform, -1);
    Prepare(window);
    QtDialogHost host(window, shell, nullptr, ProgramLook("kvrt-update"));
    const std::string aboutItem = "About " PRODUCT_NAME " Update & Contact Information...";
    std::vector<std::string> menu;
    std::string aboutTitle;
    // A zero-time timer runs these steps only after RunModal has started the window's own loop.
    QTimer::singleShot(0, &host, [&] {
        qttest::Key(qttest::KeyTarget(host), Qt::Key_Return);  // IDOK: nothing
        // Armed before the menu opens and told to ignore the main window, so the first other modal
        // window that shows is the one the menu item opened; its title is kept and Esc closes it.
        qttest::WhenModalShown(
            [&](QWidget* about) {
                aboutTitle = about->windowTitle().toStdString();
                qttest::Key(qttest::KeyTarget(*about), Qt::Key_Escape);
            },
            &host);
        // Alt+Space opens the system menu. The About item is chosen by its visible text, so '&'
        // markers in it do not matter.
        menu = qttest::UseSystemMenu(
            [&] { qttest::Key(qttest::KeyTarget(host), Qt::Key_Space, Qt::AltModifier); },
            aboutItem);
        qttest::Key(qttest::KeyTarget(host), Qt::Key_Escape);  // Done
    });
    // Esc on the main window ends its loop with the Cancel result.
    EXPECT_EQ(host.RunModal(), plat::kIdCancel);
    // The menu lists Close, a separator and the About item, all enabled.
    EXPECT_EQ(menu, (std::vector<std::string>{"Close", "---", aboutItem}));
    EXPECT_EQ(aboutTitle, "About " PRODUCT_NAME " Update");
}

TEST_F(RealWindows, AboutLinksOpenTheirAddressesAndLeaveTheFocusOnOk) {
    const struct {
        int id;
        std::string url;
    } cases[] = {
        {IDC_WEB_LINK, "http://" CONTACT_WEB},
        {IDC_SALES_LINK, "mailto:" CONTACT_SALES_EMAIL "?Subject=Firmware Update Program"},
        {IDC_SUPPORT_LINK, "mailto:" CONTACT_SUPPORT_EMAIL "?Subject=Firmware Update Program"},
    };
    UrlCatcher catcher;
    // Opened addresses come to the catcher instead of a browser or mail program; they are unset at
    // the end of the test.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    QDesktopServices::setUrlHandler("mailto", &catcher, "open");
    // The host gets the system shell, not the recording one, so the links go through the desktop's
    // own way of opening addresses.
    const std::unique_ptr<plat::Shell> desktop = plat::CreateSystemShell();
    CAboutDlg about;
    QtDialogHost host(about, *desktop, nullptr, ProgramLook("kvrt-update"));
    host.Create();
    qttest::ShowAndActivate(host);
    for (const auto& c : cases) {
        catcher.urls.clear();
        auto* link = static_cast<plat::DialogLink*>(host.control(c.id));
        // A press at the middle of the link's text, with no release sent, must be enough to open
        // it.
        const QPoint at = link->textRect().center();
        QMouseEvent press(QEvent::MouseButtonPress, at, link->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(link, &press);
        EXPECT_EQ(catcher.urls, std::vector<std::string>{c.url}) << "link " << c.id;
        // After each click the focus must be back on the OK button, not left on the link.
        EXPECT_EQ(host.focusWidget(), host.control(plat::kIdOk)) << "link " << c.id;
    }
    QDesktopServices::unsetUrlHandler("http");
    QDesktopServices::unsetUrlHandler("mailto");
}

TEST(WholeUpdate, RunsInTheRealWindowAndShowsItsProgressWhileItSends) {
    // A module behind a Base on COM3, in virtual time.
    plat::VirtualClock clock;
    plat::VirtualSerialLine line(clock);
    line.AddPort(3);
    sim::SimModule module;
    sim::SimVirtualLink link(line, module);
    link.PowerOn();
    qttest::FakePorts ports;
    // Only COM3 is listed, so the window finds the simulated module on that port.
    ports.ports = {{"COM3", "/dev/ttyUSB0", "FT232R USB UART"}};
    plat::MemorySettingsStore settings;
    qttest::NoWindows windows;
    // Unlike the fixture, the virtual serial line opens the ports here, so bytes really reach the
    // module.
    plat::Platform platform{clock, line, ports, settings, windows};

    QTemporaryDir programDir;
    ASSERT_TRUE(programDir.isValid());
    // 10 * 256 - 17 = 2543 bytes: nine full 256-byte pages and a tenth holding 239 bytes.
    ASSERT_TRUE(
        qttest::WriteProgramFolder(programDir.path(), "module.bin", 10 * 256 - 17));  // ten pages

    CKVRT_UpdateDlg window(platform, -1);
    window.m_strProgramDir = programDir.path().toStdString() + "/";
    window.m_strTempDir = programDir.path().toStdString() + "/";
    qttest::RecordingShell shell;
    QtDialogHost host(window, shell, nullptr, ProgramLook("kvrt-update"));
    host.Create();
    qttest::ShowAndActivate(host);
    // Records the progress control's painted texts from here on.
    PaintedTexts progress(static_cast<plat::DialogStatic*>(host.control(IDC_PROGRESS)));

    qttest::BoxAnswerer boxes;
    QEventLoop untilBox;
    // The first box ends the wait for the transfer, after a screenshot of the window as it was
    // then.
    boxes.onShown = [&](const qttest::BoxAnswerer::Box&) {
        host.grab().save(QString(KVRT_BUILD_DIR) + "/update-complete.png");
        untilBox.quit();
    };
    // Between handlers virtual time follows real time, so the module can answer the polls.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { clock.Advance(20); });
    ticker.start(20);
    static_cast<QAbstractButton*>(host.control(IDC_BEGIN_UPDATE))->click();
    // The button's caption changes as soon as it is clicked, while the transfer runs.
    EXPECT_EQ(host.GetDlgItemText(IDC_BEGIN_UPDATE), "Cancel Update");
    // Waits at most ten seconds for a box, so a stalled transfer fails the checks below instead of
    // hanging.
    QTimer::singleShot(10000, &untilBox, &QEventLoop::quit);
    untilBox.exec();
    // A short run of events lets the box be answered and the window settle before the checks.
    qttest::RunEventsFor(50);

    // Exactly one box; its text is printed if the title is not the one expected.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Firmware Update Complete")
        << boxes.boxes[0].text.toStdString();
    // Painted from inside the transfer, every page, not only once it was over.
    for (int page = 1; page <= 10; ++page) {
        // The window writes the progress text with two spaces around the page number.
        const std::string text = "Sending firmware page  " + std::to_string(page) + "  of  10";
        EXPECT_NE(std::find(progress.texts.begin(), progress.texts.end(), text),
                  progress.texts.end())
            << text;
    }
    // Once the transfer is over, the button, its caption and the Close menu item are usable again.
    EXPECT_EQ(host.GetDlgItemText(IDC_BEGIN_UPDATE), "Begin Update");
    EXPECT_TRUE(host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
    EXPECT_TRUE(host.IsSystemMenuItemEnabled(plat::kScClose));
}

}  // namespace

#include "RealWindowsTest.moc"
