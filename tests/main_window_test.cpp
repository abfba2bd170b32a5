#include "ui/main_window.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kErrorText = QStringLiteral("PLC地址不正确！");

// Pixels of the colour within r, with a little tolerance for antialiased edges.
int CountPixels(const QImage& image, const QRect& r, const QColor& colour, int tolerance = 8) {
    int count = 0;
    const QRect area = r & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - colour.red()) <= tolerance &&
                qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// One edit of a long run of them: the address typed, and what the window must show after 计算.
struct EditStep {
    QString address;
    QString number;   // the result field
    QString caption;  // the function label; empty: unchanged
    QString hint;     // the area hint; empty: unchanged
};

EditStep EditStepFor(int i) {
    const int k = i % 4000, byte = i % 512, bit = i % 8;
    switch (i % 5) {
        case 0:
            return {QString("%QW%1").arg(2 * k), QString::number(2049 + k), "03: HOLDING REGISTER",
                    "PLC Output Variable"};
        case 1:
            return {QString("%mx%1.%2").arg(byte).arg(bit), QString::number(16385 + 8 * byte + bit),
                    "01: COIL STATUS", "PLC Memory Variable"};
        case 2:
            return {QString("%IW%1").arg(2 * k + 1), QString::number(k + 1) + ".5",
                    "04: INPUT REGISTER", "PLC Input Variable"};
        case 3: return {QString("NO%1").arg(i), kErrorText, {}, {}};
        default:
            return {QString("%IX%1.").arg(byte), kErrorText, "02: INPUT STATUS",
                    "PLC Input Variable"};
    }
}

QString AccessibleName(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startState();
    void controlGeometry_data();
    void controlGeometry();
    void fontsAskForTheirFamiliesAndShowChinese();
    void everyTextFitsItsControl();
    void captionIsDrawnWhole();
    void clickConverts();
    void keyboardPressConverts_data();
    void keyboardPressConverts();
    void errorLeavesTheFunctionLabel();
    void hintFollowsTyping();
    void blinkAlternatesOnTicks();
    void tabOrder();
    void longPastedAddress();
    void aLongTextCostsNothingWhileItStays();
    void lineBreaksEndTheAddress_data();
    void lineBreaksEndTheAddress();
    void enterInTheAddressFieldConverts_data();
    void enterInTheAddressFieldConverts();
    void renderedColours();
    void accessibilityClient();
    void manyConversionsAndEdits();

private:
    template <typename T>
    T* control(const char* name) {
        T* child = window->findChild<T*>(name);
        if (!child) qFatal("no control %s", name);
        return child;
    }
    QLineEdit* text1() { return control<QLineEdit>("Text1"); }
    QLineEdit* text2() { return control<QLineEdit>("Text2"); }
    QLabel* label1() { return control<QLabel>("Label1"); }
    QLabel* label2() { return control<QLabel>("Label2"); }
    QLabel* label3() { return control<QLabel>("Label3"); }
    QPushButton* command1() { return control<QPushButton>("Command1"); }
    QTimer* timer1() { return control<QTimer>("Timer1"); }

    // Drives one tick as the timer would, without waiting for real time.
    void tick() { QVERIFY(QMetaObject::invokeMethod(timer1(), "timeout")); }

    std::unique_ptr<MainWindow> window;
};

void MainWindowTest::init() {
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void MainWindowTest::cleanup() { window.reset(); }

void MainWindowTest::startState() {
    QCOMPARE(window->objectName(), "Form1");
    QCOMPARE(window->windowTitle(), "PLC与Modbus地址映射");
    QCOMPARE(window->size(), QSize(216, 308));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QCOMPARE(window->windowIcon().pixmap(QSize(48, 49)).size(), QSize(48, 49));

    QCOMPARE(text1()->text(), "%IW0");
    QCOMPARE(text2()->text(), "点击[计算]按钮...");
    QCOMPARE(label1()->text(), "Modbus Function");
    QCOMPARE(label2()->text(), "先输入PLC地址，然后点击计算！");
    QCOMPARE(label3()->text(), "请输入正确的PLC地址...");  // although Text1 holds %IW0
    QCOMPARE(control<QGroupBox>("Frame2")->title(), "Norvask PLC 地址");
    QCOMPARE(control<QGroupBox>("Frame1")->title(), "Modbus 地址");
    QCOMPARE(command1()->text(), "计算");
    for (QWidget* w : window->findChildren<QWidget*>())
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));

    for (QLineEdit* field : {text1(), text2()}) {
        QVERIFY(!field->isReadOnly());
        QVERIFY(field->maxLength() > 1'000'000);
        QVERIFY(field->alignment() & Qt::AlignLeft);
    }
    QCOMPARE(QApplication::focusWidget(), command1());
    QVERIFY(timer1()->isActive());
    QCOMPARE(timer1()->interval(), 800);
}

void MainWindowTest::controlGeometry_data() {
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("rect");
    // The layout in pixels: twips divided by 15. Each row is named after its control.
    QTest::newRow("Label2") << "Form1" << QRect(8, 16, 209, 17);
    QTest::newRow("Frame2") << "Form1" << QRect(24, 48, 169, 105);
    QTest::newRow("Label3") << "Frame2" << QRect(16, 24, 137, 17);
    QTest::newRow("Text1") << "Frame2" << QRect(16, 56, 137, 26);
    QTest::newRow("Command1") << "Form1" << QRect(64, 160, 97, 25);
    QTest::newRow("Frame1") << "Form1" << QRect(24, 192, 169, 105);
    QTest::newRow("Label1") << "Frame1" << QRect(16, 24, 137, 17);
    QTest::newRow("Text2") << "Frame1" << QRect(16, 56, 137, 26);
}

void MainWindowTest::controlGeometry() {
    QFETCH(QString, container);
    QFETCH(QRect, rect);
    QWidget* w = control<QWidget>(QTest::currentDataTag());
    QCOMPARE(w->parentWidget()->objectName(), container);
    QCOMPARE(w->geometry(), rect);
}

void MainWindowTest::fontsAskForTheirFamiliesAndShowChinese() {
    QCOMPARE(label2()->font().families().value(0), "宋体");
    QCOMPARE(label2()->font().pointSizeF(), 10.5);
    for (QLineEdit* field : {text1(), text2()}) {
        QCOMPARE(field->font().families().value(0), "Arial");
        QCOMPARE(field->font().pointSizeF(), 12.0);
    }
    for (QWidget* w : window->findChildren<QWidget*>()) {
        QVERIFY(!w->font().bold() && !w->font().italic());
    }

    // Every character the window shows has a glyph in the font that shows it: Chinese
    // text never turns into boxes.
    const std::pair<QWidget*, QString> texts[] = {
        {label2(), label2()->text()},
        {label3(), label3()->text()},
        {text2(), text2()->text()},
        {command1(), command1()->text()},
        {control<QGroupBox>("Frame2"), control<QGroupBox>("Frame2")->title()},
        {text2(), kErrorText},
    };
    for (const auto& [widget, text] : texts) {
        const QFontMetrics metrics(widget->font());
        for (const char32_t ch : text.toUcs4()) {
            QVERIFY2(metrics.inFontUcs4(ch),
                     qPrintable(widget->objectName() + ": " + QString::fromUcs4(&ch, 1)));
        }
    }
}

void MainWindowTest::everyTextFitsItsControl() {
    // Every text each control can show: its initial text and all it may be set to.
    const QStringList captions{"Modbus Function", "04: INPUT REGISTER", "02: INPUT STATUS",
                               "03: HOLDING REGISTER", "01: COIL STATUS"};
    const QStringList hints{"请输入正确的PLC地址...", "PLC Input Variable", "PLC Output Variable",
                            "PLC Memory Variable"};
    const std::pair<QLabel*, QStringList> labels[] = {
        {label1(), captions}, {label3(), hints}, {label2(), {label2()->text()}}};
    for (const auto& [label, texts] : labels) {
        for (const QString& text : texts) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width(),
                     qPrintable(label->objectName() + ": " + text));
        }
    }
    for (auto* group : window->findChildren<QGroupBox*>()) {
        QVERIFY(group->fontMetrics().horizontalAdvance(group->title()) <
                group->contentsRect().width());
    }
    QVERIFY(command1()->fontMetrics().horizontalAdvance(command1()->text()) <
            command1()->contentsRect().width());

    // A field that fits its text shows it from the first character with the cursor at the
    // end; one that does not scrolls the start out of sight.
    const std::pair<QLineEdit*, QStringList> fields[] = {
        {text1(), {text1()->text()}}, {text2(), {text2()->text(), kErrorText, "16385.5"}}};
    for (const auto& [field, texts] : fields) {
        for (const QString& text : texts) {
            field->setText(text);
            field->setCursorPosition(0);
            const int start = field->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
            field->end(false);
            const QRect end = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            QVERIFY2(end.left() - start >= field->fontMetrics().horizontalAdvance(text) - 1 &&
                         end.right() < field->width(),
                     qPrintable(field->objectName() + ": " + text));
        }
    }
}

void MainWindowTest::captionIsDrawnWhole() {
    text1()->setText("%QW0");
    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(label1()->text(), "03: HOLDING REGISTER");

    // The glyphs end where the text's advance ends, with the label's cyan after them.
    const QImage image = window->grab().toImage();
    const QRect r(label1()->mapTo(window.get(), QPoint(0, 0)), label1()->size());
    int lastInked = -1;
    for (int x = r.left(); x <= r.right(); ++x) {
        if (CountPixels(image, QRect(x, r.top(), 1, r.height()), QColor(128, 255, 255), 60) <
            r.height())
            lastInked = x;
    }
    const int advance = label1()->fontMetrics().horizontalAdvance(label1()->text());
    QVERIFY2(lastInked >= r.left() + advance - 4 && lastInked < r.right() - 1,
             qPrintable(QString("ink ends at %1 in %2..%3, advance %4")
                            .arg(lastInked - r.left())
                            .arg(0)
                            .arg(r.width())
                            .arg(advance)));
}

void MainWindowTest::clickConverts() {
    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(label1()->text(), "04: INPUT REGISTER");
    QCOMPARE(text2()->text(), "1");
}

void MainWindowTest::keyboardPressConverts_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void MainWindowTest::keyboardPressConverts() {
    QFETCH(int, key);
    text1()->setText("%QX1.7");
    QTest::keyClick(command1(), Qt::Key(key));
    QCOMPARE(label1()->text(), "01: COIL STATUS");
    QCOMPARE(text2()->text(), "2064");
}

void MainWindowTest::errorLeavesTheFunctionLabel() {
    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(label1()->text(), "04: INPUT REGISTER");

    text1()->setText("ABC");
    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(label1()->text(), "04: INPUT REGISTER");
    QCOMPARE(text2()->text(), kErrorText);

    // A malformed location keeps the kind's caption and still reports the error.
    text1()->setText("%QW");
    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(label1()->text(), "03: HOLDING REGISTER");
    QCOMPARE(text2()->text(), kErrorText);

    // What the user typed into the result field is overwritten by the next press.
    text2()->setFocus();
    QTest::keyClicks(text2(), "typed by hand");
    text1()->setText("%mw1");
    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(text2()->text(), "16385.5");
}

void MainWindowTest::hintFollowsTyping() {
    const QString initial = label3()->text();
    text1()->setFocus();
    text1()->selectAll();
    QTest::keyClick(text1(), Qt::Key_Delete);

    const struct {
        const char* typed;
        QString hint;
    } keys[] = {{"%", initial}, {"Q", initial}, {"W", initial}, {"1", "PLC Output Variable"}};
    for (const auto& k : keys) {
        QTest::keyClicks(text1(), k.typed);
        QCOMPARE(label3()->text(), k.hint);
    }
    QTest::keyClick(text1(), Qt::Key_Backspace);
    QCOMPARE(text1()->text(), "%QW");
    QCOMPARE(label3()->text(), "PLC Output Variable");

    const struct {
        const char* text;
        const char* hint;
    } replacements[] = {
        {"abcd", "PLC Output Variable"},  // no address kind: unchanged
        {"%mx0.1", "PLC Memory Variable"},
        {"%IW", "PLC Memory Variable"},  // three characters: unchanged
        {"%IX1.2", "PLC Input Variable"},
        {"", "PLC Input Variable"},  // never cleared
    };
    for (const auto& r : replacements) {
        text1()->selectAll();
        if (*r.text) {
            QTest::keyClicks(text1(), r.text);
        } else {
            QTest::keyClick(text1(), Qt::Key_Delete);
        }
        QCOMPARE(text1()->text(), r.text);
        QCOMPARE(label3()->text(), r.hint);
    }
}

void MainWindowTest::blinkAlternatesOnTicks() {
    timer1()->stop();  // only the driven ticks below count
    QList<QRect> before;
    const auto widgets = window->findChildren<QWidget*>();
    for (QWidget* w : widgets) before << w->geometry();

    QVERIFY(!label2()->isHidden());
    tick();
    QVERIFY(label2()->isHidden());
    for (QWidget* w : widgets) {
        if (w != label2()) QVERIFY(w->isVisible());
    }
    // Converting or typing does not reset the rhythm.
    QTest::mouseClick(command1(), Qt::LeftButton);
    QTest::keyClicks(text1(), "5");
    QVERIFY(label2()->isHidden());
    tick();
    QVERIFY(!label2()->isHidden());
    tick();
    QVERIFY(label2()->isHidden());

    QList<QRect> after;
    for (QWidget* w : widgets) after << w->geometry();
    QCOMPARE(after, before);
    QCOMPARE(label2()->text(), "先输入PLC地址，然后点击计算！");
}

void MainWindowTest::tabOrder() {
    const QList<QWidget*> ring{command1(), text2(), text1(), command1()};
    for (qsizetype i = 1; i < ring.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ring[i]);
    }
    for (qsizetype i = ring.size() - 2; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), ring[i]);
    }
    for (const char* name : {"Label1", "Label2", "Label3", "Frame1", "Frame2"}) {
        QCOMPARE(control<QWidget>(name)->focusPolicy(), Qt::NoFocus);
    }
}

void MainWindowTest::longPastedAddress() {
    // Byte 12 and bit 3 behind 39,990 leading zeros: 12 * 8 + 3 + 2049.
    const QString address = "%QX" + QString(39990, '0') + "12.3";
    QApplication::clipboard()->setText(address);
    text1()->setFocus();
    text1()->selectAll();
    QTest::keySequence(text1(), QKeySequence::Paste);
    QCOMPARE(text1()->text().size(), address.size());
    QCOMPARE(label3()->text(), "PLC Output Variable");

    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(label1()->text(), "01: COIL STATUS");
    QCOMPARE(text2()->text(), "2148");
}

// A whole file pasted into the field: while it stays, nothing redraws the field (its cursor
// blink would lay out the megabyte again every time); a short text blinks again.
void MainWindowTest::aLongTextCostsNothingWhileItStays() {
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter;
    text1()->installEventFilter(&counter);
    text1()->setFocus();
    const auto paintsWhileIdle = [&] {
        QTest::qWait(100);  // the paints of the change itself
        counter.paints = 0;
        for (int i = 0; i < 6; ++i) {
            tick();
            QTest::qWait(250);
        }
        return counter.paints;
    };
    text1()->setText("%IW" + QString(1'000'000, '7'));
    QCOMPARE(paintsWhileIdle(), 0);
    QCOMPARE(text1()->text().size(), 1'000'003);  // no length limit

    text1()->setText("%IW0");
    QVERIFY(paintsWhileIdle() > 0);  // the cursor blinks again
    text1()->removeEventFilter(&counter);
}

void MainWindowTest::lineBreaksEndTheAddress_data() {
    QTest::addColumn<QString>("pasted");
    QTest::newRow("LF") << "%QW0\n";
    QTest::newRow("CRLF") << "%QW0\r\n";
    QTest::newRow("two lines") << "%QW0\r\n%IW2\r\n";
    QTest::newRow("CR") << "%QW0\r%IW2";
}

void MainWindowTest::lineBreaksEndTheAddress() {
    QFETCH(QString, pasted);
    QStringList seen;
    connect(text1(), &QLineEdit::textChanged, this, [&seen](const QString& t) { seen << t; });

    // A paste, a text set by a program and one set by an accessibility client alike.
    QApplication::clipboard()->setText(pasted);
    text1()->setFocus();
    text1()->selectAll();
    QTest::keySequence(text1(), QKeySequence::Paste);
    QCOMPARE(text1()->text(), "%QW0");
    QTest::mouseClick(command1(), Qt::LeftButton);
    QCOMPARE(text2()->text(), "2049");

    text1()->setText("%MW0" + pasted);
    QCOMPARE(text1()->text(), "%MW0%QW0");
    QAccessible::queryAccessibleInterface(text1())->setText(QAccessible::Value, pasted);
    QCOMPARE(text1()->text(), "%QW0");

    // The hint saw only texts without a line break.
    QVERIFY(!seen.isEmpty());
    for (const QString& t : seen) QVERIFY2(!t.contains('\n') && !t.contains('\r'), qPrintable(t));
    QCOMPARE(label3()->text(), "PLC Output Variable");
}

void MainWindowTest::enterInTheAddressFieldConverts_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

void MainWindowTest::enterInTheAddressFieldConverts() {
    QFETCH(int, key);
    text1()->setFocus();
    text1()->selectAll();
    QTest::keyClicks(text1(), "%QX1.7");
    QTest::keyClick(text1(), Qt::Key(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QCOMPARE(label1()->text(), "01: COIL STATUS");
    QCOMPARE(text2()->text(), "2064");
    QCOMPARE(QApplication::focusWidget(), text1());  // the focus stays where the user typed
}

void MainWindowTest::renderedColours() {
    const QImage image = window->grab().toImage();
    const auto rectIn = [this](QWidget* w) {
        return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    };

    const QColor cyan(128, 255, 255), pink(255, 192, 192), blue(0, 0, 255), red(255, 0, 0);
    for (QLabel* label : {label1(), label3()}) {
        // Filled to the edges: all four corners and most of the area.
        const QRect r = rectIn(label);
        for (const QPoint p : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()}) {
            QCOMPARE(image.pixelColor(p), cyan);
        }
        QVERIFY(CountPixels(image, r, cyan, 0) > r.width() * r.height() / 2);
    }
    const QRect button = rectIn(command1()).adjusted(3, 3, -3, -3);
    QVERIFY(CountPixels(image, button, pink) > button.width() * button.height() / 2);

    // Text colours: the glyphs of the prompt and of the fields.
    QVERIFY(CountPixels(image, rectIn(label2()), blue, 40) > 20);
    QVERIFY(CountPixels(image, rectIn(text1()), blue, 40) > 20);
    QVERIFY(CountPixels(image, rectIn(text2()), red, 40) > 20);

    if (const QByteArray path = qgetenv("SCREENSHOT_PNG"); !path.isEmpty()) {
        QVERIFY(window->grab().save(QString::fromLocal8Bit(path)));
    }
}

void MainWindowTest::accessibilityClient() {
    const std::pair<const char*, QString> names[] = {
        {"Text1", "Norvask PLC 地址"},
        {"Text2", "Modbus 地址"},
        {"Label1", "Modbus Function"},
        {"Label2", "先输入PLC地址，然后点击计算！"},
        {"Label3", "请输入正确的PLC地址..."},
        {"Command1", "计算"},
        {"Frame1", "Modbus 地址"},
        {"Frame2", "Norvask PLC 地址"},
    };
    for (const auto& [name, expected] : names) {
        QCOMPARE(AccessibleName(control<QWidget>(name)), expected);
    }
    QCOMPARE(AccessibleName(window.get()), "PLC与Modbus地址映射");

    // A client sets the address, presses the button and reads the result.
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(text1());
    field->setText(QAccessible::Value, "%MW10");
    QCOMPARE(text1()->text(), "%MW10");
    QCOMPARE(label3()->text(), "PLC Memory Variable");

    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(command1());
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press is animated, so the click lands a moment later.
    QTRY_COMPARE(AccessibleName(label1()), "03: HOLDING REGISTER");
    QCOMPARE(QAccessible::queryAccessibleInterface(text2())->text(QAccessible::Value), "16390");
}

// 10,000 edits of the address, every other one typed key by key, and as many presses of
// 计算, over good and bad addresses whose answers the test computes itself. (What memory
// such a run keeps is bench/soak's figure.)
void MainWindowTest::manyConversionsAndEdits() {
    timer1()->stop();  // keeps the blink out of the picture
    text1()->setFocus();
    QString caption = label1()->text(), hint = label3()->text();
    for (int i = 0; i < 10'000; ++i) {
        const EditStep step = EditStepFor(i);
        text1()->selectAll();
        if (i % 2) {
            QTest::keyClicks(text1(), step.address);
        } else {
            text1()->setText(step.address);
        }
        if (!step.hint.isEmpty()) hint = step.hint;
        QCOMPARE(label3()->text(), hint);

        command1()->click();
        if (!step.caption.isEmpty()) caption = step.caption;
        QCOMPARE(text2()->text(), step.number);
        QCOMPARE(label1()->text(), caption);
    }
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
