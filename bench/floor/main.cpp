// The floor for the window's start-up figures: a plain Qt window of the same size that
// draws the same words in the same faces, each text a QLabel with
// its control's font, one under the other, and nothing else: no frames, fields, button
// or colours.
#include <QApplication>
#include <QLabel>

#include "form/form_model.h"

namespace form = plcmodbus::form;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(form::kTitle.data(), form::kTitle.size()));
    window.setFixedSize(form::kClientWidthTwips / form::kTwipsPerPixel,
                        form::kClientHeightTwips / form::kTwipsPerPixel);
    int y = 0;
    for (const form::ControlInfo& c : form::kControls) {
        auto* label = new QLabel(QString::fromUtf8(c.text.data(), c.text.size()), &window);
        QStringList families;
        for (const std::string_view f : form::Families(c.font.face))
            families << QString::fromUtf8(f.data(), f.size());
        QFont font;
        font.setFamilies(families);
        font.setPointSizeF(c.font.pointSize);
        font.setBold(c.font.bold);
        label->setFont(font);
        label->move(8, y);
        y += 36;
    }
    window.show();
    return app.exec();
}
