/*
 * Window owns its uic form by unique_ptr, so its destructor sits where Ui::Window is complete.
 */
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class Window;
}

class Window : public QWidget
{
    Q_OBJECT

public:
    explicit Window(QWidget *parent = nullptr);
    ~Window() override;
    QString title() const;

private:
    std::unique_ptr<Ui::Window> m_form;
};
