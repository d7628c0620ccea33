#pragma once
// Answers the next modal window of a kind (a message box, the file dialog)
// from a timer on the UI thread, as a user would once it is up.

#include <QApplication>
#include <QTimer>
#include <functional>

template <typename Window>
void AnswerNextModal(std::function<void(Window&)> answer) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
            window != nullptr && window->isVisible()) {
            timer->stop();
            timer->deleteLater();
            answer(*window);
        }
    });
    timer->start();
}
