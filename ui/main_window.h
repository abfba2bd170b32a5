// Form1: the one window of the program. It converts the typed PLC address on a press of
// 计算, names the address's area while the user types, and blinks its prompt.
#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

class MainWindow : public QWidget {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private slots:
    void OnCalculateClick();
    void OnAddressTextChange();
    void OnBlinkTimer();

private:
    // The controls of the form's table, with its colours and fonts.
    void createControls();
    void setUpKeyboard();
    void connectSignals();
    void keepLongTextResponsive(const QString& text);

    QLabel* Label2;
    QGroupBox* Frame2;
    QLabel* Label3;
    QLineEdit* Text1;
    QPushButton* Command1;
    QGroupBox* Frame1;
    QLabel* Label1;
    QLineEdit* Text2;
    QTimer* Timer1;

    bool blinkPhase = false;
    bool longText = false;
    int cursorFlashTime = 0;  // the desktop's, restored when the text is short again
};
