// The window with a long address pasted: the CPU it burns while the text stays, and the
// time a keystroke and a blink tick take, for `long-text [CHARACTERS] [SECONDS]`.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <ctime>

#include "ui/main_window.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int characters = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    MainWindow window;
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) std::puts("the window did not become active");
    auto* field = window.findChild<QLineEdit*>("Text1");
    field->setFocus();

    QElapsedTimer timer;
    timer.start();
    field->setText("%IW" + QString(characters, '7'));
    QApplication::processEvents();
    const double pasted = timer.elapsed() / 1000.0;

    const double before = CpuSeconds();
    QTest::qWait(seconds * 1000);
    const double idle = CpuSeconds() - before;

    timer.restart();
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(field, Qt::Key_7);
        QApplication::processEvents();
    }
    const double keystroke = timer.elapsed() / 5000.0;

    auto* blink = window.findChild<QTimer*>("Timer1");
    timer.restart();
    for (int i = 0; i < 10; ++i) {
        QMetaObject::invokeMethod(blink, "timeout", Qt::DirectConnection);
        QApplication::processEvents();
    }
    const double tick = timer.elapsed() / 10000.0;
    std::printf(
        "characters %d: set %.3f s, CPU %.2f s in %d s, keystroke %.4f s, blink tick %.4f s\n",
        characters, pasted, idle, seconds, keystroke, tick);
    return 0;
}
