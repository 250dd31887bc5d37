/*
 * Builds the form; click presses its button and returns how often poke ran.
 */
#include "dialog.h"

#include "ui_dialog.h"

Dialog::Dialog() : m_form(new Ui::Dialog)
{
    m_form->setupUi(this);
}

Dialog::~Dialog() = default;

int Dialog::click()
{
    m_form->button->click();
    return m_pokes;
}

void Dialog::poke()
{
    ++m_pokes;
}
