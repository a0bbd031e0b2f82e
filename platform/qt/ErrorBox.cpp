// The error box for an exception that leaves a handler run by the loop.
// Tests: tests/window/tst_TApplication.cpp (application).

#include "Application.h"

#include "platform/core/Exceptions.h"

#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace platform {

namespace {

TApplication::ErrorBox gErrorBox;

bool ShowErrorBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message);
    // A message may carry outside text (a path, a library's words).
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Continue, or end the program?"));
    QPushButton* goOn = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("End program"), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.exec();
    return box.clickedButton() == goOn;
}

} // namespace

void TApplication::SetErrorBox(ErrorBox box) { gErrorBox = std::move(box); }

void TApplication::HandleException(std::exception_ptr error)
{
    const QString message = QString::fromUtf8(ExceptionMessage(error));
    const bool goOn = gErrorBox ? gErrorBox(message) : ShowErrorBox(message);
    if (goOn)
        return;
    // Before the loop runs, exit() would be forgotten (and would make the
    // next modal loop return at once): Run() looks at the request instead.
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    if (app && QThread::currentThread()->loopLevel() == 0)
        app->m_endRequested = true;
    else
        QCoreApplication::exit(1);
}

} // namespace platform
