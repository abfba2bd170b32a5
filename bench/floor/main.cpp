// The floor for the window's start-up figures: a plain Qt window of the same size that
// shows the same texts in one QLabel, and nothing else.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLabel window(
        "先输入PLC地址，然后点击计算！\nNorvask PLC 地址\n请输入正确的PLC地址...\n%IW0\n计算\n"
        "Modbus 地址\nModbus Function\n点击[计算]按钮...");
    window.setWindowTitle("PLC与Modbus地址映射");
    window.setFixedSize(216, 308);
    window.show();
    return app.exec();
}
