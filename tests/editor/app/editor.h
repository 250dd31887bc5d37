/*
 * Shows two generated forms, one on itself and one on m_aboutWidget, and returns their label
 * texts.
 */
#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class Editor;
class About;
}

class Editor : public QWidget
{
    Q_OBJECT

public:
    Editor();
    /* Defined out of line, where both Ui types are complete, as unique_ptr's deleter needs. */
    ~Editor() override;
    QString text() const;
    QString aboutText() const;

private:
    std::unique_ptr<Ui::Editor> m_form;
    std::unique_ptr<Ui::About> m_about;
    QWidget m_aboutWidget;
};
