#include "editor.h"

// Beside this file, and in forms/, which the target searches.
#include "ui_editor.h"
#include "ui_about.h"

Editor::Editor() : m_form(new Ui::Editor), m_about(new Ui::About)
{
    m_form->setupUi(this);
    m_about->setupUi(&m_aboutWidget);
}

Editor::~Editor() = default;

QString Editor::text() const
{
    return m_form->label->text();
}

QString Editor::aboutText() const
{
    return m_about->label->text();
}
