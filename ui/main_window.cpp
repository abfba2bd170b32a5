#include "ui/main_window.h"

#include <QApplication>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "convert/convert_address.h"

namespace {

// The layout is drawn in twips, 15 to a device-independent pixel.
constexpr int kTwipsPerPixel = 15;

struct TwipRect {
    int left, top, width, height;
};

QRect FromTwips(TwipRect r) {
    return QRect(r.left / kTwipsPerPixel, r.top / kTwipsPerPixel, r.width / kTwipsPerPixel,
                 r.height / kTwipsPerPixel);
}

// Names a new control and puts it where the layout has it in its container.
template <typename Control>
Control* Place(Control* control, const char* name, TwipRect rect) {
    control->setObjectName(name);
    control->setGeometry(FromTwips(rect));
    return control;
}

constexpr int kClientWidthTwips = 3240;
constexpr int kClientHeightTwips = 4620;

// Positions inside a group box are relative to the group box.
constexpr TwipRect kPromptRect{120, 240, 3135, 255};
constexpr TwipRect kPlcFrameRect{360, 720, 2535, 1575};
constexpr TwipRect kButtonRect{960, 2400, 1455, 375};
constexpr TwipRect kModbusFrameRect{360, 2880, 2535, 1575};
constexpr TwipRect kFrameLabelRect{240, 360, 2055, 255};
constexpr TwipRect kFrameFieldRect{240, 840, 2055, 390};

constexpr int kBlinkIntervalMs = 800;

// Past this many characters (a whole file pasted), the address field keeps its cursor
// still and draws its text without advanced shaping: every blink of the cursor and every
// key would lay out and draw all of it again, a quarter of a second a time at 1 MB.
// Addresses never need shaping, and no length limit is set.
constexpr qsizetype kLongTextCharacters = 4096;

// Each font asks for its own family first, then for the faces a Linux desktop has in its
// place. The prompt keeps to Song (serif) faces; the fields leave their Chinese glyphs to
// the toolkit's fallback, which the default font uses as well, so that one CJK face,
// already loaded, serves both: a face of its own costs about 3.5 MB and 10 ms at start.
const QStringList kSongFamilies{"宋体", "SimSun", "Noto Serif CJK SC", "AR PL UMing CN",
                                "WenQuanYi Zen Hei"};
const QStringList kArialFamilies{"Arial", "Liberation Sans"};

// The controls that take no font of their own were laid out for a narrow 8-point Windows
// sans face. The toolkit's default (DejaVu Sans, 9 points, on Debian) is wider and cuts
// "03: HOLDING REGISTER" short; Liberation Sans has Arial's metrics and is loaded for the
// fields anyway.
constexpr qreal kDefaultPointSize = 8;

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont FontOf(const QStringList& families, qreal pointSize) {
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(pointSize);
    return font;
}

// A style sheet paints the same colours on every Qt style, where a palette is ignored by
// styles that draw native buttons. The button needs a border of its own, or a native one
// would cover its background.
const char* const kColourSheet = R"(
QLabel#Label2 { color: rgb(0, 0, 255); }
QLabel#Label1, QLabel#Label3 { background-color: rgb(128, 255, 255); }
QLineEdit#Text1 { color: rgb(0, 0, 255); }
QLineEdit#Text2 { color: rgb(255, 0, 0); }
QPushButton#Command1 {
    background-color: rgb(255, 192, 192);
    border: 1px solid rgb(128, 96, 96);
    border-radius: 3px;
}
QPushButton#Command1:focus { border: 2px solid rgb(64, 32, 32); }
QPushButton#Command1:pressed { background-color: rgb(232, 160, 160); }
)";

// A single-line field never holds a line break: whatever sets its text keeps what stands
// before the first CR or LF, as a pasted line from a spreadsheet or an editor should.
// QLineEdit applies the changed text before it announces the change.
class SingleLineValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        const auto lineBreak = std::find_if(input.cbegin(), input.cend(),
                                            [](QChar c) { return c == '\r' || c == '\n'; });
        if (lineBreak != input.cend()) {
            const auto cut = static_cast<int>(lineBreak - input.cbegin());
            input.truncate(cut);
            pos = qMin(pos, cut);
        }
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
    setObjectName("Form1");
    setWindowTitle("PLC与Modbus地址映射");
    setWindowIcon(LoadIcon());
    setFixedSize(kClientWidthTwips / kTwipsPerPixel, kClientHeightTwips / kTwipsPerPixel);

    createControls();
    applyColoursAndFonts();
    setUpKeyboard();
    connectSignals();

    Timer1->start(kBlinkIntervalMs);
}

// The cursor's flash time is the application's: a window closed with a long text leaves
// it as the desktop has it.
MainWindow::~MainWindow() {
    if (longText) QApplication::setCursorFlashTime(cursorFlashTime);
}

void MainWindow::createControls() {
    Label2 = Place(new QLabel("先输入PLC地址，然后点击计算！", this), "Label2", kPromptRect);
    Frame2 = Place(new QGroupBox("Norvask PLC 地址", this), "Frame2", kPlcFrameRect);
    Label3 = Place(new QLabel("请输入正确的PLC地址...", Frame2), "Label3", kFrameLabelRect);
    Text1 = Place(new QLineEdit("%IW0", Frame2), "Text1", kFrameFieldRect);
    Command1 = Place(new QPushButton("计算", this), "Command1", kButtonRect);
    Frame1 = Place(new QGroupBox("Modbus 地址", this), "Frame1", kModbusFrameRect);
    Label1 = Place(new QLabel("Modbus Function", Frame1), "Label1", kFrameLabelRect);
    Text2 = Place(new QLineEdit("点击[计算]按钮...", Frame1), "Text2", kFrameFieldRect);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");

    for (QLineEdit* field : {Text1, Text2}) {
        field->setMaxLength(std::numeric_limits<int>::max());
        field->setCursorPosition(0);
    }
    // A screen reader names each field after the group that holds it; labels, the button
    // and the groups are named by their own texts, which stay current as they change.
    Text1->setAccessibleName(Frame2->title());
    Text1->setValidator(new SingleLineValidator(Text1));
    Text2->setAccessibleName(Frame1->title());
}

void MainWindow::applyColoursAndFonts() {
    setStyleSheet(kColourSheet);
    Label2->setFont(FontOf(kSongFamilies, 10.5));
    Text1->setFont(FontOf(kArialFamilies, 12));
    Text2->setFont(FontOf(kArialFamilies, 12));
    // Set on each control: one that a style-sheet rule matches does not inherit its
    // parent's font.
    const QFont defaultFont = FontOf(kArialFamilies, kDefaultPointSize);
    for (QWidget* control :
         std::initializer_list<QWidget*>{Frame2, Label3, Command1, Frame1, Label1}) {
        control->setFont(defaultFont);
    }
}

void MainWindow::setUpKeyboard() {
    // A focused button takes Enter as well as Space, as on Windows.
    Command1->setAutoDefault(true);
    setTabOrder(Command1, Text2);
    setTabOrder(Text2, Text1);
    Command1->setFocus();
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
    const plcmodbus::ConversionResult result =
        plcmodbus::ConvertAddress(Text1->text().toStdString());
    if (result.kind != plcmodbus::AddressKind::NoKind) {
        Label1->setText(FromUtf8(result.functionCaption));
    }
    Text2->setText(QString::fromStdString(result.resultText));
    Text2->setCursorPosition(0);
}

void MainWindow::OnAddressTextChange() {
    const QString text = Text1->text();
    // Three characters are no more than a prefix; the hint waits for a location. UTF-16
    // units may outnumber characters, but only for texts that no prefix matches.
    if (text.size() <= 3) return;
    const plcmodbus::AddressKind kind = plcmodbus::ClassifyAddress(text.toStdString());
    if (kind == plcmodbus::AddressKind::NoKind) return;
    Label3->setText(FromUtf8(plcmodbus::KindInfo(kind).hint));
}

void MainWindow::OnBlinkTimer() {
    blinkPhase = !blinkPhase;
    Label2->setVisible(!blinkPhase);
}
