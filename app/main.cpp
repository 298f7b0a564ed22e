#include <QApplication>
#include <QStyleFactory>

#include "Application.h"
#include "Dialogs.h"
#include "Form1.h"
#include "decoding/Module1.h"

int main(int argc, char** argv) {
    plovantis::Application app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    auto state = std::make_unique<plovantis::Module1>();
    plovantis::QtDialogs dialogs;
    plovantis::Form1 window(*state, dialogs, QCoreApplication::applicationDirPath());
    window.show();
    return app.exec();
}
