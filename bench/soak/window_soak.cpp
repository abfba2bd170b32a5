// The window's memory over a long run of edits: two rounds of the same 10,000 edits of the
// address (every other one typed key by key) and presses of 计算; a leak shows as memory
// the second round adds on top of the first. `window-soak [EDITS]`, under a display.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "ui/main_window.h"

namespace {

long ResidentKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QString AddressFor(int i) {
    const int k = i % 4000, byte = i % 512;
    switch (i % 4) {
        case 0: return QString("%QW%1").arg(2 * k);
        case 1: return QString("%mx%1.%2").arg(byte).arg(i % 8);
        case 2: return QString("%IW%1").arg(2 * k + 1);
        default: return QString("NO%1").arg(i);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int edits = argc > 1 ? std::atoi(argv[1]) : 10'000;
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) std::puts("the window was not shown");
    window.findChild<QTimer*>("Timer1")->stop();  // keeps the blink out of the figures
    auto* text1 = window.findChild<QLineEdit*>("Text1");
    auto* command1 = window.findChild<QPushButton*>("Command1");
    text1->setFocus();
    long resident[2] = {};
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < edits; ++i) {
            text1->selectAll();
            if (i % 2)
                QTest::keyClicks(text1, AddressFor(i));
            else
                text1->setText(AddressFor(i));
            command1->click();
        }
        // Typed keys fill the field's undo history, which is kept on purpose; setting the
        // text drops it, so that only memory nobody holds any more is compared.
        text1->setText(text1->text());
        resident[round] = ResidentKiB();
    }
    std::printf("resident memory: %ld KiB after the first %d edits, %+ld KiB after the second\n",
                resident[0], edits, resident[1] - resident[0]);
    return 0;
}
