#pragma once

#include <QApplication>

namespace pagewren {

// The application object. An exception that escapes an event handler is shown in a box
// captioned with the application's title, and the program goes on.
class PagewrenApplication : public QApplication {
public:
    PagewrenApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace pagewren
