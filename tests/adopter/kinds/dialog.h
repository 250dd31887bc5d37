#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Dialog;
}

// A form that connects its button to a slot of this class: uic's default
// connections name the slot as QDialog's, which has none; the form's own
// options ask for connections by name.
class Dialog : public QDialog
{
    Q_OBJECT

public:
    Dialog();
    ~Dialog() override;
    int click();

public slots:
    void poke();

private:
    std::unique_ptr<Ui::Dialog> m_form;
    int m_pokes = 0;
};
