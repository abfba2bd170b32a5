#include "ui/main_window.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include <limits>
#include <map>

#include "form/form_model.h"

namespace form = plcmodbus::form;

namespace {

// Past this many characters (a whole file pasted), the address field keeps its cursor
// still and draws its text without advanced shaping: every blink of the cursor and every
// key would lay out and draw all of it again, a quarter of a second a time at 1 MB.
// Addresses never need shaping, and no length limit is set.
constexpr qsizetype kLongTextCharacters = 4096;

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect FromTwips(form::TwipRect r) {
    constexpr int k = form::kTwipsPerPixel;
    return QRect(r.left / k, r.top / k, r.width / k, r.height / k);
}

// Each font asks for its own family first, then for the faces a Linux desktop has in its
// place. The prompt keeps to Song (serif) faces; the fields leave their Chinese glyphs to
// the toolkit's fallback, which the default font uses as well, so that one CJK face,
// already loaded, serves both: a face of its own costs about 3.5 MB and 10 ms at start.
QFont FontOf(const form::Font& wanted) {
    QStringList families;
    for (const std::string_view family : form::Families(wanted.face)) families << FromUtf8(family);
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(wanted.pointSize);
    font.setBold(wanted.bold);
    return font;
}

QColor ColourOf(form::Rgb c) { return QColor(c.red, c.green, c.blue); }

// The 计算 button, flat in the table's colour with a border of its own, drawn here rather
// than by a style sheet: a sheet's parsing and polishing took about 10 ms of the start,
// and a palette is ignored by styles that draw native buttons. A darker border shows the
// focus, a darker fill a press.
class FlatButton : public QPushButton {
public:
    FlatButton(const QString& text, QWidget* parent, QColor fill)
        : QPushButton(text, parent), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal border = hasFocus() ? 2 : 1;
        const qreal inset = border / 2;
        painter.setPen(QPen(hasFocus() ? QColor(64, 32, 32) : QColor(128, 96, 96), border));
        painter.setBrush(isDown() ? QColor(232, 160, 160) : fill_);
        // A radius of 3 pixels at the border's outer edge; the pen draws along its middle.
        const qreal radius = 3 - inset;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius,
                                radius);
        painter.setPen(palette().color(QPalette::ButtonText));
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }

private:
    QColor fill_;
};

// The table's colours from the control's palette: the text's colour (the button's too), and
// for a label a background filled behind it; the button fills its own.
void SetColours(QWidget* control, const form::ControlInfo& c) {
    QPalette palette = control->palette();
    const bool field = c.kind == form::ControlKind::TextBox;
    const bool button = c.kind == form::ControlKind::Button;
    if (c.foreground)
        palette.setColor(field    ? QPalette::Text
                         : button ? QPalette::ButtonText
                                  : QPalette::WindowText,
                         ColourOf(*c.foreground));
    if (c.background && c.kind == form::ControlKind::Label) {
        palette.setColor(QPalette::Window, ColourOf(*c.background));
        control->setAutoFillBackground(true);
    }
    control->setPalette(palette);
}

// A single-line field never holds a line break: whatever sets its text keeps what stands
// before the first CR or LF, as a pasted line from a spreadsheet or an editor should.
// QLineEdit applies the changed text before it announces the change.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        if (!input.contains('\r') && !input.contains('\n')) return Acceptable;
        const std::string text = input.toStdString();
        input = FromUtf8(form::FirstLine(text));
        pos = qMin(pos, static_cast<int>(input.size()));
        return Acceptable;
    }
};

// Read as PNG with format probing off: probing has Qt load every image format plugin,
// which costs the start-up more than the picture itself.
QIcon LoadIcon() {
    QImageReader reader(":/icons/plc-modbus-mapper.png", "png");
    reader.setAutoDetectImageFormat(false);
    return QIcon(QPixmap::fromImage(reader.read()));
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), cursorFlashTime(QApplication::cursorFlashTime()) {
    setObjectName(FromUtf8(form::kFormName));
    setWindowTitle(FromUtf8(form::kTitle));
    setWindowIcon(LoadIcon());
    setFixedSize(form::kClientWidthTwips / form::kTwipsPerPixel,
                 form::kClientHeightTwips / form::kTwipsPerPixel);

    createControls();
    setUpKeyboard();
    connectSignals();

    Timer1->start(form::kBlinkIntervalMs);
}

// The cursor's flash time is the application's: a window closed with a long text leaves
// it as the desktop has it.
MainWindow::~MainWindow() {
    if (longText) QApplication::setCursorFlashTime(cursorFlashTime);
}

void MainWindow::createControls() {
    std::map<std::string_view, QWidget*> created;
    for (const form::ControlInfo& c : form::kControls) {
        QWidget* container = c.container.empty() ? this : created.at(c.container);
        const QString text = FromUtf8(c.text);
        QWidget* control = nullptr;
        switch (c.kind) {
            case form::ControlKind::Label: control = new QLabel(text, container); break;
            case form::ControlKind::Frame: control = new QGroupBox(text, container); break;
            case form::ControlKind::TextBox: {
                auto* field = new QLineEdit(text, container);
                field->setMaxLength(std::numeric_limits<int>::max());
                field->setCursorPosition(0);
                control = field;
                break;
            }
            case form::ControlKind::Button:
                control = new FlatButton(
                    text, container, c.background ? ColourOf(*c.background) : QColor(Qt::white));
                break;
        }
        control->setObjectName(FromUtf8(c.name));
        control->setGeometry(FromTwips(c.rect));
        control->setFont(FontOf(c.font));
        SetColours(control, c);
        created[c.name] = control;
    }
    const auto made = [&]<typename Control>(Control*& member, std::string_view name) {
        member = qobject_cast<Control*>(created.at(name));
    };
    made(Label2, "Label2");
    made(Frame2, "Frame2");
    made(Label3, "Label3");
    made(Text1, "Text1");
    made(Command1, "Command1");
    made(Frame1, "Frame1");
    made(Label1, "Label1");
    made(Text2, "Text2");

    Timer1 = new QTimer(this);
    Timer1->setObjectName(FromUtf8(form::kTimerName));

    // A screen reader names each field after the group that holds it; labels, the button
    // and the groups are named by their own texts, which stay current as they change.
    Text1->setAccessibleName(Frame2->title());
    Text1->setValidator(new SingleLineValidator(Text1));
    Text2->setAccessibleName(Frame1->title());
}

void MainWindow::setUpKeyboard() {
    // A focused button takes Enter as well as Space, as on Windows.
    Command1->setAutoDefault(true);
    const auto order = form::FocusOrder();
    for (std::size_t i = 0; i + 1 < order.size(); ++i) {
        setTabOrder(findChild<QWidget*>(FromUtf8(order[i])),
                    findChild<QWidget*>(FromUtf8(order[i + 1])));
    }
    findChild<QWidget*>(FromUtf8(order.front()))->setFocus();
}

void MainWindow::connectSignals() {
    connect(Command1, &QPushButton::clicked, this, &MainWindow::OnCalculateClick);
    // Enter in the address field (either Enter key) presses 计算.
    connect(Text1, &QLineEdit::returnPressed, Command1, &QPushButton::click);
    // textChanged, not textEdited: pastes and texts set by an accessibility client count
    // too. Connected after the initial text was set, so that text does not count.
    connect(Text1, &QLineEdit::textChanged, this, &MainWindow::OnAddressTextChange);
    connect(Timer1, &QTimer::timeout, this, &MainWindow::OnBlinkTimer);
    connect(Text1, &QLineEdit::textChanged, this, &MainWindow::keepLongTextResponsive);
}

void MainWindow::keepLongTextResponsive(const QString& text) {
    const bool isLong = text.size() > kLongTextCharacters;
    if (isLong == longText) return;
    longText = isLong;
    QApplication::setCursorFlashTime(isLong ? 0 : cursorFlashTime);
    QFont font = Text1->font();
    font.setStyleStrategy(isLong ? QFont::PreferNoShaping : QFont::PreferDefault);
    Text1->setFont(font);
    // The field set its cursor's blinking up before announcing the change; a cursor move
    // sets it up again with the time now in force.
    Text1->setCursorPosition(Text1->cursorPosition());
}

void MainWindow::OnCalculateClick() {
    const form::Calculated shown = form::OnCalculateClick(Text1->text().toStdString());
    if (shown.functionCaption) Label1->setText(FromUtf8(*shown.functionCaption));
    Text2->setText(FromUtf8(shown.resultText));
    Text2->setCursorPosition(0);
}

void MainWindow::OnAddressTextChange() {
    if (const auto hint = form::OnAddressTextChange(Text1->text().toStdString()))
        Label3->setText(FromUtf8(*hint));
}

void MainWindow::OnBlinkTimer() { Label2->setVisible(form::OnBlinkTimer(blinkPhase)); }
